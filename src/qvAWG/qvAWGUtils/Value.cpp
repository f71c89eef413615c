#include "qvAWG/qvAWGUtils/Value.hpp"

#include <cmath>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>

#include <boost/numeric/conversion/converter_policies.hpp>

#include "foundation/Exception.hpp"
#include "qvAWG/qvAWGUtils/CompilerStageExceptions.hpp"

namespace vornak {

namespace {

constexpr double epsilon = std::numeric_limits<double>::epsilon();

// NaN passes every range check by failing all comparisons, so it is refused first.
void checkNotNaN(double value, const char* conversion) {
  if (std::isnan(value)) {
    QV_THROW(ValueException(std::string("NaN detected in ") + conversion + " conversion"));
  }
}

std::uint32_t doubleToUint(double value) {
  if (value >= 4294967296.0) {
    QV_THROW(boost::numeric::positive_overflow());
  }
  if (value <= -1.0) {
    QV_THROW(boost::numeric::negative_overflow());
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::int32_t Value::toInt() const {
  switch (tag_) {
    case INT:
      return boost::get<int>(data_);
    case UNSIGNED:
      return static_cast<std::int32_t>(boost::get<unsigned>(data_));
    case BOOL:
      return boost::get<bool>(data_) ? 1 : 0;
    case DOUBLE: {
      const double value = boost::get<double>(data_);
      checkNotNaN(value, "toInt");
      if (value <= -2147483649.0) {
        QV_THROW(boost::numeric::negative_overflow());
      }
      if (value < 2147483648.0) {
        return static_cast<std::int32_t>(value);
      }
      // Numbers of the unsigned range keep their bit pattern, as the sequencer's registers
      // hold them.
      return static_cast<std::int32_t>(doubleToUint(value));
    }
    case STRING:
      return static_cast<std::int32_t>(std::stol(boost::get<std::string>(data_), nullptr, 10));
    default:
      QV_THROW(ValueException("unknown value type detected in toInt conversion"));
  }
}

std::uint32_t Value::toUint() const {
  switch (tag_) {
    case INT: {
      const int value = boost::get<int>(data_);
      if (value < 0) {
        QV_THROW(boost::numeric::negative_overflow());
      }
      return static_cast<std::uint32_t>(value);
    }
    case UNSIGNED:
      return boost::get<unsigned>(data_);
    case BOOL:
      return boost::get<bool>(data_) ? 1 : 0;
    case DOUBLE: {
      const double value = boost::get<double>(data_);
      checkNotNaN(value, "toUint");
      return doubleToUint(value);
    }
    case STRING:
      return static_cast<std::uint32_t>(std::stoul(boost::get<std::string>(data_), nullptr, 10));
    default:
      QV_THROW(ValueException("unknown value type detected in toUint conversion"));
  }
}

double Value::toDouble() const {
  switch (tag_) {
    case INT:
      return boost::get<int>(data_);
    case UNSIGNED:
      return boost::get<unsigned>(data_);
    case BOOL:
      return boost::get<bool>(data_) ? 1.0 : 0.0;
    case DOUBLE:
      return boost::get<double>(data_);
    case STRING:
      return std::stod(boost::get<std::string>(data_));
    default:
      QV_THROW(ValueException("unknown value type detected in toDouble conversion"));
  }
}

bool Value::toBool() const {
  switch (tag_) {
    case INT:
      return boost::get<int>(data_) != 0;
    case UNSIGNED:
      return boost::get<unsigned>(data_) != 0;
    case BOOL:
      return boost::get<bool>(data_);
    case DOUBLE:
      return !(std::fabs(boost::get<double>(data_)) < epsilon);
    case STRING:
      return boost::get<std::string>(data_) == "true";
    default:
      QV_THROW(ValueException("unknown value type detected in toBool conversion"));
  }
}

std::string Value::toString() const {
  switch (tag_) {
    case INT:
      return std::to_string(boost::get<int>(data_));
    case UNSIGNED:
      return std::to_string(boost::get<unsigned>(data_));
    case BOOL:
      return std::to_string(boost::get<bool>(data_) ? 1 : 0);
    case DOUBLE: {
      // Six decimals in fixed notation, whatever locale the host process set.
      std::ostringstream text;
      text.imbue(std::locale::classic());
      text << std::fixed << std::setprecision(6) << boost::get<double>(data_);
      return text.str();
    }
    case STRING:
      return boost::get<std::string>(data_);
    default:
      QV_THROW(ValueException("unknown value type detected in toString conversion"));
  }
}

bool Value::operator==(const Value& other) const {
  if (tag_ != other.tag_) {
    return false;
  }
  switch (tag_) {
    case INT:
      return boost::get<int>(data_) == other.toInt();
    case UNSIGNED:
      return boost::get<unsigned>(data_) == other.toUint();
    case BOOL:
      return boost::get<bool>(data_) == other.toBool();
    case DOUBLE:
      return std::fabs(boost::get<double>(data_) - boost::get<double>(other.data_)) < epsilon;
    case STRING:
      return boost::get<std::string>(data_) == boost::get<std::string>(other.data_);
    default:
      QV_THROW(ValueException("unknown value type detected in comparison"));
  }
}

}  // namespace vornak

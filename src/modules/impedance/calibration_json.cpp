#include <cmath>
#include <cstdio>
#include <sstream>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/json/parse.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "foundation/Exception.hpp"
#include "foundation/never_destroyed.hpp"
#include "logging/log_record.hpp"
#include "modules/impedance/calibration_data.hpp"
#include "utils/text/nesting_depth.hpp"
#include "utils/text/xml_escape.hpp"

namespace vornak {

namespace {

using Complex = std::complex<double>;
using Pair = std::pair<double, double>;

// General notation with 8 significant digits; NaN has no sign in the file.
std::string number(double value) {
  if (std::isnan(value)) {
    return "nan";
  }
  char text[32];
  std::snprintf(text, sizeof(text), "%.8g", value);
  return text;
}

// Length of the well-formed UTF-8 sequence at text[i], or 0 when the bytes there are not one.
std::size_t utf8SequenceLength(const std::string& text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
    high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high) {
    return 0;
  }
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
      return 0;
    }
  }
  return length;
}

// Quotes and backslashes in user texts (a comment, a device name) would otherwise end the
// string early and leave a file that no JSON reader takes. Bytes that are not UTF-8 (a comment
// typed in Latin-1) are written as the characters of those code points, since the reader refuses
// malformed UTF-8 outright.
std::string escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (byte < 0x20 || (byte >= 0x80 && utf8SequenceLength(text, i) == 0)) {
          char code[8];
          std::snprintf(code, sizeof(code), "\\u%04x", byte);
          out += code;
        } else if (byte >= 0x80) {
          const std::size_t length = utf8SequenceLength(text, i);
          out.append(text, i, length);
          i += length - 1;
        } else {
          out += c;
        }
    }
  }
  return out;
}

// Fixes every line, indentation and separator of the compensation file, so that files stay
// comparable byte for byte with those the instrument keeps.
class JsonWriter {
public:
  enum class BracketType { square = 0, curly = 1 };

  std::string identifier(const std::string& key, const std::string& suffix) const {
    return std::string(indent_, ' ') + "\"" + key + "\":" + suffix;
  }

  void elementString(const std::string& key, const std::string& value, const char* trailer) {
    out_ << identifier(key, " ") << '"' << escaped(value) << '"' << trailer << '\n';
  }
  void element(const std::string& key, std::uint32_t value, const char* trailer) {
    out_ << identifier(key, " ") << value << trailer << '\n';
  }
  void element(const std::string& key, std::int64_t value, const char* trailer) {
    out_ << identifier(key, " ") << value << trailer << '\n';
  }
  void element(const std::string& key, double value, const char* trailer) {
    out_ << identifier(key, " ") << number(value) << trailer << '\n';
  }
  template <typename T>
  void elementArray(const std::string& key, const std::vector<T>& list, const char* trailer) {
    out_ << identifier(key, " ") << '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      out_ << (i == 0 ? "" : " ,") << number(static_cast<double>(list[i]));
    }
    out_ << ']' << trailer << '\n';
  }
  void elementPair(const std::string& key, const Pair& pair, const char* trailer) {
    out_ << identifier(key, " ") << '[' << number(pair.first) << ", " << number(pair.second) << ']' << trailer
         << '\n';
  }
  void elementArrayOfPairs(const std::string& key, const std::vector<Pair>& list, const char* trailer) {
    out_ << identifier(key, " ") << '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      out_ << (i == 0 ? "" : ", ") << '[' << number(list[i].first) << ", " << number(list[i].second) << ']';
    }
    out_ << ']' << trailer << '\n';
  }
  void elementComplexArray(const std::string& key, const std::vector<Complex>& list, const char* trailer) {
    out_ << identifier(key, " ") << '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      out_ << (i == 0 ? "" : " ,") << '[' << number(list[i].real()) << ", " << number(list[i].imag()) << ']';
    }
    out_ << ']' << trailer << '\n';
  }

  // Frames the whole document.
  class BraceSet {
  public:
    explicit BraceSet(JsonWriter& writer) : writer_(writer) {
      writer_.out_ << std::string(writer_.indent_, ' ') << "{\n";
      writer_.indent_ += 2;
    }
    ~BraceSet() {
      writer_.indent_ -= 2;
      writer_.out_ << std::string(writer_.indent_, ' ') << "}\n";
    }
    BraceSet(const BraceSet&) = delete;
    BraceSet& operator=(const BraceSet&) = delete;

  private:
    JsonWriter& writer_;
  };

  class CompoundElement {
  public:
    CompoundElement(JsonWriter& writer, const std::string& key, BracketType type, const char* trailer)
        : writer_(writer), type_(type), trailer_(trailer) {
      if (!key.empty()) {
        writer_.out_ << writer_.identifier(key, "") << '\n';
      }
      writer_.out_ << std::string(writer_.indent_, ' ') << (type_ == BracketType::curly ? '{' : '[') << '\n';
      writer_.indent_ += 2;
    }
    ~CompoundElement() {
      writer_.indent_ -= 2;
      writer_.out_ << std::string(writer_.indent_, ' ') << (type_ == BracketType::curly ? '}' : ']') << trailer_
                   << '\n';
    }
    CompoundElement(const CompoundElement&) = delete;
    CompoundElement& operator=(const CompoundElement&) = delete;

  private:
    JsonWriter& writer_;
    BracketType type_;
    const char* trailer_;
  };

  std::string text() const { return out_.str(); }

private:
  std::ostringstream out_;
  int indent_ = 0;
};

// A list with a NaN in either part of a value was not (fully) measured and is left out.
bool complete(const std::vector<Complex>& list) {
  for (const auto& value : list) {
    if (std::isnan(value.real()) || std::isnan(value.imag())) {
      return false;
    }
  }
  return true;
}

void writeHeader(JsonWriter& writer, const CalibTraces::CalibHeader& header) {
  writer.elementString("MODE", impedanceCalibrationModeToString(header.mode), ",");
  writer.element("VERSION", header.version, ",");
  writer.elementString("TIME", header.time, ",");
  writer.elementString("DEVICE", header.device, ",");
  writer.elementString("COMMENT", header.comment, ",");
  writer.elementString("PREAMP", header.preamp, ",");
  writer.elementString("LASTINTERNALCALIB", header.lastInternalCalib, ",");
  writer.element("START", header.start, ",");
  writer.element("STOP", header.stop, ",");
  writer.element("POINTS", header.points, ",");
  writer.elementArray("COMPDELAY", header.compDelay, ",");
  writer.elementArrayOfPairs("FREQLIMIT4T", header.freqLimit4T, ",");
  writer.elementArrayOfPairs("FREQLIMIT2T", header.freqLimit2T, ",");
  writer.elementString("CURRENTINPUT", impedanceCurrentInputNumberToString(header.currentInput), ",");
  writer.elementString("VOLTAGEINPUT", impedanceVoltageInputNumberToString(header.voltageInput), "");
}

void writeCondition(JsonWriter& writer, const CalibTraces::CalibTrace& trace) {
  writer.element("FLAGS", trace.flags, ",");
  writer.element("VOLTAGECHANNEL", trace.voltageChannel, ",");
  writer.elementArray("VOLTAGERANGES", trace.voltageRanges, ",");
  writer.element("CURRENTCHANNEL", trace.currentChannel, ",");
  writer.elementArray("CURRENTRANGES", trace.currentRanges, ",");
  writer.element("OUTPUTCHANNEL", trace.outputChannel, ",");
  writer.element("EXTVOLTAGEGAIN", static_cast<double>(trace.extVoltageGain), ",");
  writer.element("EXTCURRENTGAIN", static_cast<double>(trace.extCurrentGain), ",");
  writer.element("VOLTAGEOFFSET", trace.voltageOffset, ",");
  writer.element("CURRENTOFFSET", trace.currentOffset, ",");
  writer.elementPair("SHORTRL", trace.shortRL, ",");
  writer.elementPair("OPENRC", trace.openRC, ",");
  writer.elementPair("LOADRC", trace.loadRC, ",");
  writer.elementPair("SHORT2TRL", trace.short2TRL, ",");
  writer.elementPair("OPEN2TRC", trace.open2TRC, ",");
  writer.elementPair("LOAD2TRC", trace.load2TRC, "");
}

void writeData(JsonWriter& writer, const CalibTraces::CalibTrace& trace, ImpedanceCalibMode mode) {
  const bool threeLoads = mode == ImpedanceCalibMode::lll;
  const std::vector<std::pair<const char*, const std::vector<Complex>*>> lists = {
      {threeLoads ? "LOAD2" : "LOAD", &trace.loadData},
      {threeLoads ? "LOAD1" : "OPEN", &trace.openData},
      {threeLoads ? "LOAD0" : "SHORT", &trace.shortData},
      {"COMMONMODE", &trace.commonModeData},
      {"SHORT2PT", &trace.short2TData},
      {"LOAD2PT", &trace.load2TData},
  };
  std::vector<std::size_t> written;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    if (complete(*lists[i].second)) {
      written.push_back(i);
    }
  }
  writer.elementArray("FREQUENCY", trace.frequency, written.empty() ? "" : ",");
  for (std::size_t k = 0; k < written.size(); ++k) {
    const auto& [key, list] = lists[written[k]];
    writer.elementComplexArray(key, *list, k + 1 < written.size() ? "," : "");
  }
}

}  // namespace

void CalibTraces::calibTracesToJson(std::vector<std::uint8_t>& out) const {
  JsonWriter writer;
  {
    JsonWriter::BraceSet document(writer);
    {
      JsonWriter::CompoundElement headerObject(writer, "HEADER", JsonWriter::BracketType::curly, ",");
      if (!traces.empty()) {
        writeHeader(writer, header);
      }
    }
    JsonWriter::CompoundElement traceList(writer, "TRACES", JsonWriter::BracketType::square, "");
    for (std::size_t t = 0; t < traces.size(); ++t) {
      JsonWriter::CompoundElement traceObject(writer, "", JsonWriter::BracketType::curly,
                                              t + 1 < traces.size() ? "," : "");
      {
        JsonWriter::CompoundElement condition(writer, "CONDITION", JsonWriter::BracketType::curly, ",");
        writeCondition(writer, traces[t]);
      }
      JsonWriter::CompoundElement data(writer, "TRACE", JsonWriter::BracketType::curly, "");
      writeData(writer, traces[t], header.mode);
    }
  }
  const std::string text = writer.text();
  out.assign(text.begin(), text.end());
}

namespace {

using boost::property_tree::ptree;

bool is(const std::string& key, const char* name) { return boost::algorithm::iequals(key, name); }

// The reader's own conversion failures name the type only; the key tells the user what is wrong.
template <typename T>
T as(const ptree& node, const std::string& key) {
  try {
    return node.get_value<T>();
  } catch (const boost::property_tree::ptree_error&) {
    QV_THROW(Exception("Cannot read the value of \"" + key + "\" in the compensation data."));
  }
}

std::string ptreeText(const ptree& node) {
  std::string value = node.get_value<std::string>();
  xmlEscapeCritical(value);
  return value;
}

Pair parseJsonPair(const ptree& node, const std::string& key) {
  if (node.size() != 2) {
    logging::error() << "Illegal data pair in JSON.";
    return {std::nan(""), std::nan("")};
  }
  return {as<double>(node.front().second, key), as<double>(node.back().second, key)};
}

void parseJsonVectorOfPairs(const ptree& member, const std::string& key, std::vector<Pair>& list) {
  for (const auto& element : member) {
    list.push_back(parseJsonPair(element.second, key));
  }
}

void parseJsonImpedance(const ptree& member, const std::string& key, std::vector<Complex>& list) {
  for (const auto& element : member) {
    if (element.second.size() != 2) {
      logging::error() << "Illegal impedance value in JSON.";
      list.push_back(cNaN);
      continue;
    }
    list.emplace_back(as<double>(element.second.front().second, key), as<double>(element.second.back().second, key));
  }
}

// A plain number stands for a list of one.
void parseRanges(const ptree& member, const std::string& key, std::vector<float>& list) {
  if (member.empty()) {
    list.push_back(as<float>(member, key));
    return;
  }
  for (const auto& element : member) {
    list.push_back(as<float>(element.second, key));
  }
}

ImpedanceCalibMode modeFromText(const std::string& value) {
  static const auto& modes =
      neverDestroyed<std::vector<std::pair<const char*, ImpedanceCalibMode>>>({
      {"INTERNAL", ImpedanceCalibMode::internal}, {"SOL", ImpedanceCalibMode::sol}, {"OL", ImpedanceCalibMode::ol},
      {"SL", ImpedanceCalibMode::sl},             {"L", ImpedanceCalibMode::l},     {"SO", ImpedanceCalibMode::so},
      {"S", ImpedanceCalibMode::s},               {"O", ImpedanceCalibMode::o},     {"LLL", ImpedanceCalibMode::lll},
  });
  for (const auto& [name, mode] : modes) {
    if (value == name) {
      return mode;
    }
  }
  return ImpedanceCalibMode::none;
}

std::int64_t inputFromText(const std::string& value, const char* firstInput, const char* failure) {
  if (is(value, firstInput)) {
    return 0;
  }
  if (is(value, "AUXIN1")) {
    return 8;
  }
  if (is(value, "AUXIN2")) {
    return 9;
  }
  QV_THROW(Exception(failure));
}

void parseHeader(const ptree& node, const std::string& device, CalibTraces& traces) {
  CalibTraces::CalibHeader header;
  std::string foundDevice;
  bool deviceGiven = false;
  for (const auto& [key, member] : node) {
    if (is(key, "MODE")) {
      header.mode = modeFromText(ptreeText(member));
    } else if (is(key, "VERSION")) {
      header.version = as<std::uint32_t>(member, key);
    } else if (is(key, "START")) {
      header.start = as<double>(member, key);
    } else if (is(key, "STOP")) {
      header.stop = as<double>(member, key);
    } else if (is(key, "POINTS")) {
      header.points = as<std::int64_t>(member, key);
    } else if (is(key, "DEVICE")) {
      header.device = ptreeText(member);
      foundDevice = header.device;
      deviceGiven = true;
      logging::status() << "Found device: " << header.device;
    } else if (is(key, "TIME")) {
      header.time = ptreeText(member);
    } else if (is(key, "COMMENT")) {
      header.comment = ptreeText(member);
    } else if (is(key, "PREAMP")) {
      header.preamp = ptreeText(member);
    } else if (is(key, "LASTINTERNALCALIB")) {
      header.lastInternalCalib = ptreeText(member);
    } else if (is(key, "COMPDELAY")) {
      for (const auto& element : member) {
        header.compDelay.push_back(as<double>(element.second, key));
      }
    } else if (is(key, "FREQLIMIT4T")) {
      parseJsonVectorOfPairs(member, key, header.freqLimit4T);
    } else if (is(key, "FREQLIMIT2T")) {
      parseJsonVectorOfPairs(member, key, header.freqLimit2T);
    } else if (is(key, "CURRENTINPUT")) {
      header.currentInput = inputFromText(ptreeText(member), "CURRENTINPUT1", "Invalid input type for current input.");
    } else if (is(key, "VOLTAGEINPUT")) {
      header.voltageInput = inputFromText(ptreeText(member), "VOLTAGEINPUT1", "Invalid input type for voltage input.");
    }
  }
  // An internal compensation belongs to one instrument. The check waits for the whole header, so
  // that the order of "MODE" and "DEVICE" cannot let a foreign one through.
  if (header.mode == ImpedanceCalibMode::internal &&
      (!deviceGiven || !boost::algorithm::iequals(foundDevice, device))) {
    QV_THROW(Exception("Internal calibration cannot be transferred between devices."));
  }
  traces.header = header;
  if (node.empty() || traces.header.freqLimit4T.size() != 8 || traces.header.freqLimit2T.size() != 8) {
    traces.writeDefaultFreqLimitsMinimumCurrentRange();
  }
}

void parseCondition(const ptree& node, CalibTraces::CalibTrace& trace) {
  bool short2T = false;
  bool open2T = false;
  bool load2T = false;
  for (const auto& [key, member] : node) {
    if (is(key, "FLAGS")) {
      trace.flags = as<std::uint32_t>(member, key);
    } else if (is(key, "VOLTAGECHANNEL")) {
      trace.voltageChannel = as<std::uint32_t>(member, key);
    } else if (is(key, "CURRENTCHANNEL")) {
      trace.currentChannel = as<std::uint32_t>(member, key);
    } else if (is(key, "OUTPUTCHANNEL")) {
      trace.outputChannel = as<std::uint32_t>(member, key);
    } else if (is(key, "VOLTAGERANGES")) {
      parseRanges(member, key, trace.voltageRanges);
    } else if (is(key, "CURRENTRANGES")) {
      parseRanges(member, key, trace.currentRanges);
    } else if (is(key, "EXTVOLTAGEGAIN")) {
      trace.extVoltageGain = as<float>(member, key);
    } else if (is(key, "EXTCURRENTGAIN")) {
      trace.extCurrentGain = as<float>(member, key);
    } else if (is(key, "VOLTAGEOFFSET")) {
      trace.voltageOffset = as<double>(member, key);
    } else if (is(key, "CURRENTOFFSET")) {
      trace.currentOffset = as<double>(member, key);
    } else if (is(key, "SHORTRL")) {
      trace.shortRL = parseJsonPair(member, key);
    } else if (is(key, "OPENRC")) {
      trace.openRC = parseJsonPair(member, key);
    } else if (is(key, "LOADRC")) {
      trace.loadRC = parseJsonPair(member, key);
    } else if (is(key, "SHORT2TRL")) {
      trace.short2TRL = parseJsonPair(member, key);
      short2T = true;
    } else if (is(key, "OPEN2TRC")) {
      trace.open2TRC = parseJsonPair(member, key);
      open2T = true;
    } else if (is(key, "LOAD2TRC")) {
      trace.load2TRC = parseJsonPair(member, key);
      load2T = true;
    }
  }
  // Files from before the 2-terminal references use the 4-terminal ones for both.
  if (!(short2T && open2T && load2T)) {
    trace.short2TRL = trace.shortRL;
    trace.open2TRC = trace.openRC;
    trace.load2TRC = trace.loadRC;
  }
}

void parseData(const ptree& node, CalibTraces::CalibTrace& trace) {
  for (const auto& [key, member] : node) {
    if (is(key, "FREQUENCY")) {
      for (const auto& element : member) {
        trace.frequency.push_back(as<double>(element.second, key));
      }
    } else if (is(key, "SHORT") || is(key, "LOAD0")) {
      parseJsonImpedance(member, key, trace.shortData);
    } else if (is(key, "OPEN") || is(key, "LOAD1")) {
      parseJsonImpedance(member, key, trace.openData);
    } else if (is(key, "LOAD") || is(key, "LOAD2")) {
      parseJsonImpedance(member, key, trace.loadData);
    } else if (is(key, "COMMONMODE")) {
      parseJsonImpedance(member, key, trace.commonModeData);
    } else if (is(key, "SHORT2PT")) {
      parseJsonImpedance(member, key, trace.short2TData);
    } else if (is(key, "LOAD2PT")) {
      parseJsonImpedance(member, key, trace.load2TData);
    }
  }
}

void parseTraces(const ptree& node, CalibTraces& traces) {
  for (const auto& element : node) {
    CalibTraces::CalibTrace trace("", 0);
    for (const auto& [key, member] : element.second) {
      if (is(key, "CONDITION")) {
        parseCondition(member, trace);
      } else if (is(key, "TRACE")) {
        parseData(member, trace);
      }
    }
    if (CalibTraces::checkCalibTrace(trace)) {
      traces.traces.push_back(std::move(trace));
      traces.traces.back().precalc();
    }
  }
}

}  // namespace

void CalibTraces::parseCalibTraceJSON(const std::vector<std::uint8_t>& in, const std::string& device) {
  if (in.empty()) {
    return;
  }
  ptree root;
  try {
    const std::string text(in.begin(), in.end());
    // The tree parser descends once per level of a file from outside; measure the nesting first.
    boost::json::parse_options bounded;
    bounded.max_depth = maxJsonDepth;
    boost::system::error_code depthError;
    boost::json::parse(text, depthError, {}, bounded);
    if (depthError == boost::json::error::too_deep) {
      throw boost::property_tree::json_parser_error(
          "nested more than " + std::to_string(maxJsonDepth) + " levels deep", "", 0);
    }
    std::istringstream stream(text);
    boost::property_tree::read_json(stream, root);
  } catch (const boost::property_tree::json_parser_error& error) {
    logging::error() << error.what();
    return;
  }
  traces.clear();
  for (const auto& [key, member] : root) {
    if (is(key, "HEADER")) {
      parseHeader(member, device, *this);
    } else if (is(key, "TRACES")) {
      parseTraces(member, *this);
    }
  }
}

}  // namespace vornak

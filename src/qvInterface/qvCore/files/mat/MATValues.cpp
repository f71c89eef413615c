// Single values as MAT elements: chunk headers and continuity records as 1 x 1 structs, scalars
// and texts as 1 x 1 arrays, the null node as the empty array.

#include <array>
#include <string>
#include <variant>

#include "logging/log_record.hpp"
#include "qvInterface/qvCore/files/mat/MATInterface.hpp"
#include "utils/text/xml_escape.hpp"

namespace vornak {

namespace {

// The values of a chunk header's struct, field by field.
using HeaderValue = std::variant<unsigned long long, unsigned int, double, std::string>;
using HeaderValues = std::array<HeaderValue, 25>;

HeaderValues headerValues(const ChunkHeader& h) {
  return {static_cast<unsigned long long>(h.systemtime),
          static_cast<unsigned long long>(h.createdtimestamp),
          static_cast<unsigned long long>(h.changedtimestamp),
          static_cast<unsigned int>(h.flags),
          static_cast<unsigned int>(h.moduleflags),
          static_cast<unsigned long long>(h.chunksizebytes),
          xmlUnescapeCopy(h.name),
          static_cast<unsigned int>(h.status),
          static_cast<unsigned int>(h.groupindex),
          static_cast<unsigned int>(h.color),
          static_cast<unsigned int>(h.activerow),
          static_cast<unsigned long long>(h.triggernumber),
          static_cast<unsigned int>(h.gridrows),
          static_cast<unsigned int>(h.gridcols),
          static_cast<unsigned int>(h.gridmode),
          static_cast<unsigned int>(h.gridoperation),
          static_cast<unsigned int>(h.griddirection),
          static_cast<unsigned int>(h.gridrepetitions),
          h.gridcoldelta,
          h.gridcoloffset,
          h.gridrowdelta,
          h.gridrowoffset,
          h.bandwidth,
          h.center,
          h.nenbw};
}

// The struct of the last header converted on this thread, and its values. The chunks of a save
// mostly carry equal headers (those of streamed nodes are blank), and a header struct is some
// seventy allocations: it is used again, in every slot that needs it, while the values are the
// same. Its names and byte counts come out the same wherever it stands.
struct LastHeader {
  HeaderValues values;
  std::shared_ptr<MATBase> element;
};
thread_local LastHeader lastHeader;

}  // namespace

MATInterface::MATInterface(const ChunkHeader& h) {
  static const char* structnames[] = {
      "systemtime",    "createdtimestamp", "changedtimestamp", "flags",         "moduleFlags",
      "chunksizebytes", "name",            "status",           "groupindex",    "color",
      "activerow",     "triggernumber",    "gridrows",         "gridcols",      "gridmode",
      "gridoperation", "griddirection",    "gridrepetitions",  "gridcoldelta",  "gridcoloffset",
      "gridrowdelta",  "gridrowoffset",    "bandwidth",        "center",        "nenbw"};
  HeaderValues values = headerValues(h);
  if (lastHeader.element && lastHeader.values == values) {
    root = lastHeader.element;
    return;
  }
  auto result = std::make_shared<MATStruct>("", 1, 1, 25, structnames);
  for (std::size_t i = 0; i < values.size(); ++i) {
    result->addElement(0, 0, i, std::visit([](const auto& value) { return MATInterface(value).root; }, values[i]));
  }
  lastHeader = {std::move(values), result};
  root = result;
}

MATInterface::MATInterface(const ContinuousTime& c) {
  static const char* structnames[] = {"trigger", "dataloss", "blockloss", "ratechange", "invalidtimestamp",
                                      "mindelta"};
  auto result = std::make_shared<MATStruct>("", 1, 1, 6, structnames);
  result->addElement(0, 0, 0, MATInterface(static_cast<unsigned long long>(c.trigger)).root);
  result->addElement(0, 0, 1, MATInterface(c.dataloss).root);
  result->addElement(0, 0, 2, MATInterface(c.blockloss).root);
  result->addElement(0, 0, 3, MATInterface(c.ratechange).root);
  result->addElement(0, 0, 4, MATInterface(c.invalidtimestamp).root);
  result->addElement(0, 0, 5, MATInterface(static_cast<unsigned long long>(c.mindelta)).root);
  if (c.dataloss) {
    logging::warning() << "Data loss detected. Check data loss indicators.";
  }
  if (c.invalidtimestamp) {
    logging::warning() << "Timestamp delta detected. Timestamp data may be invalid.";
  }
  root = result;
}

MATInterface::MATInterface(double value) {
  std::vector<double> data{value};
  root = std::make_shared<MATArray<double>>("", 1, 1, mxDOUBLE_CLASS, data);
}

MATInterface::MATInterface(bool value) : root(std::make_shared<MATLogicArray<bool>>("", value)) {}

MATInterface::MATInterface(unsigned char value) : root(std::make_shared<MATArray<unsigned char>>("", value)) {}

MATInterface::MATInterface(unsigned int value) : root(std::make_shared<MATArray<unsigned int>>("", value)) {}

MATInterface::MATInterface(unsigned long long value) {
  std::vector<unsigned long long> data{value};
  root = std::make_shared<MATArray<unsigned long long>>("", 1, 1, mxUINT64_CLASS, data);
}

MATInterface::MATInterface(const std::string& value) : root(std::make_shared<MATString>("", value)) {}

MATInterface::MATInterface(const QvNodeNone&) : root(std::make_shared<MATArray<unsigned char>>()) {}

}  // namespace vornak

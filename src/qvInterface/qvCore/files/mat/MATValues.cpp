// Single values as MAT elements: chunk headers and continuity records as 1 x 1 structs, scalars
// and texts as 1 x 1 arrays, the null node as the empty array.

#include "logging/log_record.hpp"
#include "qvInterface/qvCore/files/mat/MATInterface.hpp"
#include "utils/text/xml_escape.hpp"

namespace vornak {

const std::string MATDescription = "MATLAB 5.0 MAT-file, Created by qvHTTP";

MATInterface::MATInterface(const ChunkHeader& h) {
  static const char* structnames[] = {
      "systemtime",    "createdtimestamp", "changedtimestamp", "flags",         "moduleFlags",
      "chunksizebytes", "name",            "status",           "groupindex",    "color",
      "activerow",     "triggernumber",    "gridrows",         "gridcols",      "gridmode",
      "gridoperation", "griddirection",    "gridrepetitions",  "gridcoldelta",  "gridcoloffset",
      "gridrowdelta",  "gridrowoffset",    "bandwidth",        "center",        "nenbw"};
  auto result = std::make_shared<MATStruct>("", 1, 1, 25, structnames);
  const std::shared_ptr<MATBase> values[] = {
      MATInterface(static_cast<unsigned long long>(h.systemtime)).root,
      MATInterface(static_cast<unsigned long long>(h.createdtimestamp)).root,
      MATInterface(static_cast<unsigned long long>(h.changedtimestamp)).root,
      MATInterface(static_cast<unsigned int>(h.flags)).root,
      MATInterface(static_cast<unsigned int>(h.moduleflags)).root,
      MATInterface(static_cast<unsigned long long>(h.chunksizebytes)).root,
      MATInterface(xmlUnescapeCopy(h.name)).root,
      MATInterface(static_cast<unsigned int>(h.status)).root,
      MATInterface(static_cast<unsigned int>(h.groupindex)).root,
      MATInterface(static_cast<unsigned int>(h.color)).root,
      MATInterface(static_cast<unsigned int>(h.activerow)).root,
      MATInterface(static_cast<unsigned long long>(h.triggernumber)).root,
      MATInterface(static_cast<unsigned int>(h.gridrows)).root,
      MATInterface(static_cast<unsigned int>(h.gridcols)).root,
      MATInterface(static_cast<unsigned int>(h.gridmode)).root,
      MATInterface(static_cast<unsigned int>(h.gridoperation)).root,
      MATInterface(static_cast<unsigned int>(h.griddirection)).root,
      MATInterface(static_cast<unsigned int>(h.gridrepetitions)).root,
      MATInterface(h.gridcoldelta).root,
      MATInterface(h.gridcoloffset).root,
      MATInterface(h.gridrowdelta).root,
      MATInterface(h.gridrowoffset).root,
      MATInterface(h.bandwidth).root,
      MATInterface(h.center).root,
      MATInterface(h.nenbw).root,
  };
  for (std::size_t i = 0; i < 25; ++i) {
    result->addElement(0, 0, i, values[i]);
  }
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

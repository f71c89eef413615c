// The entries of the structure file that each CSVFile contributes.

#include <cctype>
#include <vector>

#include "qvInterface/qvCore/files/csv/CSVFile.hpp"

namespace vornak {

namespace {

using boost::property_tree::ptree;

// An XML element name made from one "."-part of a sub-directory name: characters that no name
// may hold become "_", and so does the start of a name that may not begin with its first
// character (a digit, "-" or ".").
std::string xmlElementName(const std::string& part) {
  // One byte more than the part leaves room for the "_" that may go in front.
  std::string name;
  name.reserve(part.size() + 1);
  // The bytes are taken as unsigned because std::isalnum is undefined for negative values. Bytes
  // from 0x80 up are kept, so multi-byte UTF-8 characters stay whole; "a b" becomes "a_b".
  for (unsigned char c : part) {
    const bool allowed = std::isalnum(c) || c == '_' || c == '-' || c >= 0x80;
    name += allowed ? static_cast<char>(c) : '_';
  }
  // An empty part becomes "_", since an element needs a name. "2nd" becomes "_2nd", while a
  // leading "_" stays as it is.
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])) || name[0] == '-') {
    name.insert(name.begin(), '_');
  }
  return name;
}

// "root.<group>" for a sub-directory; a group whose name had to change carries the real one in
// its attribute "directory".
std::string groupPath(ptree& structure, const std::string& subDirectoryName) {
  // The "." is also the path separator of the property tree, so each part becomes one level:
  // "dev1.0.x" gives "root.dev1._0.x", and as "0" had to change, the last element gets
  // directory="dev1.0.x".
  std::string path = "root";
  bool changed = false;
  std::size_t start = 0;
  // The body runs at least once, so an empty sub-directory name gives "root._" with an empty
  // attribute.
  while (true) {
    const std::size_t dot = subDirectoryName.find('.', start);
    const std::string part = subDirectoryName.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    const std::string name = xmlElementName(part);
    // One changed part is enough; the attribute then holds the whole dotted name, not just that
    // part.
    changed = changed || name != part;
    path += "." + name;
    if (dot == std::string::npos) {
      break;
    }
    start = dot + 1;
  }
  if (changed) {
    // put() overwrites an attribute that is already there, so repeated writes leave one. It also
    // creates the group's elements where they are missing, which means putChild() then finds the
    // group.
    structure.put(path + ".<xmlattr>.directory", subDirectoryName);
  }
  return path;
}

// Inserts `element` as the last "node" of the group, replacing the group's element of the same
// node path.
void putChild(const std::string& parentPath, ptree& structure, ptree& element, const std::string& nodePath) {
  // The optional look-up gives an empty result for a group that does not exist yet, where
  // get_child() would throw.
  if (auto parent = structure.get_child_optional(parentPath)) {
    for (auto it = parent->begin(); it != parent->end(); ++it) {
      // Children without a key, such as the attribute element "<xmlattr>" of the group itself,
      // give no value here and are passed over.
      auto key = it->second.get_optional<std::string>("<xmlattr>.key");
      if (key && *key == nodePath) {
        // Erasing invalidates the iterator, so the loop has to end here. One match at most is
        // removed.
        parent->erase(it);
        break;
      }
    }
    // The tree takes a copy, so the caller's element may go out of scope. Appending after the
    // erase moves a rewritten node behind its siblings.
    parent->push_back(ptree::value_type("node", element));
  } else {
    // add_child() creates the missing levels of the path along with the first node.
    structure.add_child(parentPath + ".node", element);
  }
}

}  // namespace

// Fills the part of a node element that is the same for every value type. The key written here is
// what putChild() later compares to find an earlier element of the same node.
void CSVFile::WritePTreeHeader(ptree& element, const std::string& description) {
  element.put("<xmlattr>.key", fileBaseName);
  element.put("type.<xmlattr>.description", description);
  element.put("files", trimFilenames());
  element.put("header_files", headerFileNames);
  // The counter is the index of the current file and starts from zero in this sum: a counter of 0
  // is written as one file, 2 as three.
  element.put("file_count", std::to_string(fileCounter + 1));
  // Only the chunks since the last reset count: with 7 chunks in total and 4 at the reset, 3 are
  // written.
  element.put("chunk_count", std::to_string(chunkCount - chunkCountAtReset));
  element.put("chunk_size", trimChunkSizes());
}

// Describes one column as an element that has attributes only. Using the same key again overwrites
// the description instead of adding a second one.
void CSVFile::addSignalToPt(ptree& signals, const std::string& key, const std::string& name,
                            const std::string& datatype, const std::string& signal) {
  // Keys hold no "." so they are single path elements.
  signals.put(key + ".<xmlattr>.name", name);
  signals.put(key + ".<xmlattr>.datatype", datatype);
  signals.put(key + ".<xmlattr>.signal", signal);
}

// Builds the complete element first and puts it into the structure tree last. The order of the
// columns is the order of the fields in a row, as the column numbers come from it.
void CSVFile::writeColumns(const std::string& description, const std::vector<Column>& columns) {
  ptree element;
  WritePTreeHeader(element, description);
  ptree signals;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // Column numbers start at 1: columns[0] becomes "col1".
    addSignalToPt(signals, "col" + std::to_string(i + 1), columns[i].name, columns[i].datatype, columns[i].signal);
  }
  element.add_child("signals", signals);
  putChild(groupPath(structureTree, subDirectoryName), structureTree, element, fileBaseName);
}

namespace {
// The two leading columns, as name, datatype and signal. Types without time stamps use kChunk
// alone.
constexpr const char* kChunk[] = {"chunk", "uint64", "-"};
constexpr const char* kTimestamp[] = {"timestamp", "uint64", "ts"};
}  // namespace

// A macro, because two braced columns can be spliced into the middle of an initializer list only
// by the preprocessor. It is undefined again after its last use.
#define VORNAK_CSV_COMMON {kChunk[0], kChunk[1], kChunk[2]}, {kTimestamp[0], kTimestamp[1], kTimestamp[2]}

// The tag argument carries no data; its type picks the overload. With the two common columns in
// front, the values here take col3 to col10. The names of the aux inputs count from 1, their
// signals from 0.
void CSVFile::writeStructure(CsvTypeTag<CoreDemodSample>) {
  writeColumns("demod sample", {VORNAK_CSV_COMMON,
                                {"in-phase value", "double", "x"},
                                {"out-of-phase value", "double", "y"},
                                {"frequency", "double", "freq"},
                                {"oscillator phase", "double", "phase"},
                                {"digital", "uint32", "bits"},
                                {"trigger", "uint32", "trigger"},
                                {"aux input 1", "double", "auxin0"},
                                {"aux input 2", "double", "auxin1"}});
}

void CSVFile::writeStructure(CsvTypeTag<CoreAuxInSample>) {
  writeColumns("qvAuxInSample",
               {VORNAK_CSV_COMMON, {"aux input 1", "double", "ch0"}, {"aux input 2", "double", "ch1"}});
}

void CSVFile::writeStructure(CsvTypeTag<CoreDioSample>) {
  writeColumns("qvDio sample", {VORNAK_CSV_COMMON, {"value", "uint32", "bits"}});
}

void CSVFile::writeStructure(CsvTypeTag<CoreDouble>) {
  writeColumns("qvData CoreDouble", {VORNAK_CSV_COMMON, {"double", "double", "-"}});
}

// Both value columns have the same name and datatype, so only their position, col3 and col4, tells
// them apart.
void CSVFile::writeStructure(CsvTypeTag<CoreComplex>) {
  writeColumns("qvData CoreComplex", {VORNAK_CSV_COMMON, {"double", "double", "-"}, {"double", "double", "-"}});
}

void CSVFile::writeStructure(CsvTypeTag<CoreInteger>) {
  writeColumns("qvData CoreInteger", {VORNAK_CSV_COMMON, {"value", "int64", "-"}});
}

// Plain integers have no time stamp, so the value moves up to col2. This matches the loader's node
// flag for the type.
void CSVFile::writeStructure(CsvTypeTag<std::uint64_t>) {
  writeColumns("qvData uint64_t", {{kChunk[0], kChunk[1], kChunk[2]}, {"value", "uint64", "-"}});
}

void CSVFile::writeStructure(CsvTypeTag<CoreString>) {
  writeColumns("qvData CoreString", {VORNAK_CSV_COMMON, {"string", "string", "-"}});
}

// Unlike CoreString above, a plain string has no time stamp column, and the text is col2.
void CSVFile::writeStructure(CsvTypeTag<std::string>) {
  writeColumns("qvData string", {{kChunk[0], kChunk[1], kChunk[2]}, {"string", "string", "-"}});
}

void CSVFile::writeStructure(CsvTypeTag<CoreTreeChange>) {
  writeColumns("CoreTreeChange", {VORNAK_CSV_COMMON, {"action", "uint32", "action"}, {"name", "string", "name"}});
}

void CSVFile::writeStructure(CsvTypeTag<CoreAsyncReply>) {
  writeColumns("CoreAsyncReply", {VORNAK_CSV_COMMON,
                                  {"sampletimestamp", "uint64", "samplets"},
                                  {"command", "uint32", "command"},
                                  {"resultcode", "uint32", "resultcode"},
                                  {"tag", "uint32", "tag"}});
}

// The ten values follow the two common columns, from col3 for the in-phase value to col12 for the
// bias.
void CSVFile::writeStructure(CsvTypeTag<CoreImpedanceSample>) {
  writeColumns("impedance sample", {VORNAK_CSV_COMMON,
                                    {"in-phase value", "double", "realz"},
                                    {"out-of-phase value", "double", "imagz"},
                                    {"frequency", "double", "freq"},
                                    {"oscillator phase", "double", "phase"},
                                    {"flags", "uint32", "flags"},
                                    {"trigger", "uint32", "trigger"},
                                    {"parameter 1", "double", "param0"},
                                    {"parameter 2", "double", "param1"},
                                    {"drive", "double", "drive"},
                                    {"bias", "double", "bias"}});
}

void CSVFile::writeStructure(CsvTypeTag<CoreCounterSample>) {
  writeColumns("counter sample",
               {VORNAK_CSV_COMMON, {"counter", "int32", "counter"}, {"trigger", "uint32", "trigger"}});
}

void CSVFile::writeStructure(CsvTypeTag<CoreTriggerSample>) {
  writeColumns("trigger sample", {VORNAK_CSV_COMMON,
                                  {"sample tick", "uint64", "tick"},
                                  {"trigger", "uint32", "trigger"},
                                  {"missed triggers", "uint32", "missedtriggers"},
                                  {"awg trigger", "uint32", "awgtrigger"},
                                  {"dio", "uint32", "dio"},
                                  {"sequence index", "uint32", "sequenceindex"}});
}

#undef VORNAK_CSV_COMMON

// Scope waves have two row formats, and the flag picks which one is described. Both end in an open
// range of columns, as the number of samples varies from row to row. That range has no place in a
// column list, so writeColumns() is not used.
void CSVFile::writeStructure(CsvTypeTag<CoreScopeWave>, bool layout) {
  ptree element;
  WritePTreeHeader(element, "qvScopeWave");
  ptree signals;
  if (layout) {
    std::vector<Column> columns = {{"chunk", "uint64", "-"},
                                   {"timestamp", "uint64", "timestamp"},
                                   {"trigger timestamp", "uint64", "triggertimestamp"},
                                   {"time difference between samples", "double", "dt"}};
    // Holds the number of the last column described and is raised before use, so the lambdas below
    // carry on where this loop stops, at col5.
    std::size_t col = 0;
    for (const auto& column : columns) {
      addSignalToPt(signals, "col" + std::to_string(++col), column.name, column.datatype, column.signal);
    }
    auto add = [&](const std::string& name, const char* datatype, const std::string& signal) {
      addSignalToPt(signals, "col" + std::to_string(++col), name, datatype, signal);
    };
    // Adds four columns in a row, one per channel: "enable" gives "channel 0 enable" with signal
    // "channelenable_0" at col5, up to channel 3 at col8.
    auto addChannels = [&](const char* what, const char* datatype, const char* signal) {
      for (int ch = 0; ch < 4; ++ch) {
        add("channel " + std::to_string(ch) + " " + what, datatype, std::string(signal) + "_" + std::to_string(ch));
      }
    };
    addChannels("enable", "uint8", "channelenable");
    addChannels("input", "uint8", "channelinput");
    add("trigger enable", "uint8", "triggerenable");
    add("trigger input", "uint8", "triggerinput");
    addChannels("BW limit", "uint8", "channelbwlimit");
    addChannels("math", "uint8", "channelmath");
    addChannels("scaling", "float", "channelscaling");
    addChannels("offset", "double", "channeloffset");
    add("sequence number", "uint32", "sequencenumber");
    add("segment number", "uint32", "segmentnumber");
    add("total segments", "uint32", "totalsegments");
    add("block number", "uint32", "blocknumber");
    add("total samples", "uint64", "totalsamples");
    add("data transfer mode", "uint8", "datatransfermode");
    add("block marker", "uint8", "blockmarker");
    add("flags", "uint8", "flags");
    add("sample format", "uint8", "sampleformat");
    add("sample count", "uint32", "samplecount");
    // The sample count above is col40, so the samples begin at 41. This number is written out and
    // must change with any column added or removed before it.
    addSignalToPt(signals, "col41-n", "scope wave data", "int16/int32/float", "wave");
  } else {
    // The shorter format has seven fixed columns, and the samples start at col8.
    addSignalToPt(signals, "col1", "chunk", "uint64", "-");
    addSignalToPt(signals, "col2", "timestamp", "uint64", "ts");
    addSignalToPt(signals, "col3", "time difference between samples", "double", "dt");
    addSignalToPt(signals, "col4", "scope channel of the represented data", "uint32", "scopechannel");
    addSignalToPt(signals, "col5", "trigger channel of the represented data", "uint32", "triggerchannel");
    addSignalToPt(signals, "col6", "bandwidth limit flag", "uint32", "bwlimit");
    addSignalToPt(signals, "col7", "sample count", "uint32", "samplecount");
    addSignalToPt(signals, "col8-n", "scope wave data", "int16", "wave");
  }
  element.add_child("signals", signals);
  // Every write of a scope node adds an element of its own.
  structureTree.add_child(groupPath(structureTree, subDirectoryName) + ".node", element);
}

}  // namespace vornak

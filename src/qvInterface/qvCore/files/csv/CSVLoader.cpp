// The loader of the comma-separated layout: "struct.xml" names each node's type, data files and
// chunk sizes; each data file holds one comma-separated row per value, without header line.

#include <fstream>
#include <vector>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "foundation/Exception.hpp"
#include "qvInterface/qvCore/files/csv/CSVInterface.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"

namespace vornak {

namespace {

namespace fs = boost::filesystem;
using boost::property_tree::ptree;
using Fields = std::vector<std::string>;

// Where a row comes from, for the messages of rows that cannot be read.
struct RowOrigin {
  const std::string& file;
  std::uint64_t line;
};

void requireFields(const Fields& fields, std::size_t needed, const RowOrigin& origin) {
  if (fields.size() < needed) {
    QV_THROW(Exception("The row at line " + std::to_string(origin.line) + " of '" + origin.file + "' holds " +
                       std::to_string(fields.size()) + " fields; its type needs " + std::to_string(needed) + "."));
  }
}

// Leading blanks skipped, the longest leading number taken, the rest ignored.
double lenientDouble(const std::string& field) { return std::stod(field); }

template <class T>
T strict(const std::string& field) {
  return boost::lexical_cast<T>(field);
}

std::uint8_t oneCharacter(const std::string& field) {
  return static_cast<std::uint8_t>(boost::lexical_cast<char>(field));
}

Fields splitRow(const std::string& line) {
  Fields fields;
  boost::split(fields, line, boost::is_any_of(","), boost::token_compress_on);
  return fields;
}

template <class T>
struct RowParser;

template <>
struct RowParser<CoreDemodSample> {
  static constexpr bool timestamped = true;
  static CoreDemodSample parse(const std::string& line, const RowOrigin& origin) {
    const auto f = splitRow(line);
    requireFields(f, 7, origin);
    CoreDemodSample s;
    s.timestamp = strict<std::uint64_t>(f[0]);
    s.x = lenientDouble(f[1]);
    s.y = lenientDouble(f[2]);
    s.frequency = lenientDouble(f[3]);
    s.phase = lenientDouble(f[4]);
    s.auxin0 = lenientDouble(f[5]);
    s.auxin1 = lenientDouble(f[6]);
    return s;
  }
};

template <>
struct RowParser<std::string> {
  static constexpr bool timestamped = false;
  static std::string parse(const std::string& line, const RowOrigin&) { return line; }
};

template <>
struct RowParser<CoreInteger> {
  static constexpr bool timestamped = true;
  static CoreInteger parse(const std::string& line, const RowOrigin& origin) {
    const auto f = splitRow(line);
    requireFields(f, 2, origin);
    return CoreInteger(strict<std::uint64_t>(f[0]), strict<std::int64_t>(f[1]));
  }
};

template <>
struct RowParser<std::uint64_t> {
  static constexpr bool timestamped = false;
  static std::uint64_t parse(const std::string& line, const RowOrigin&) { return strict<std::uint64_t>(line); }
};

template <>
struct RowParser<CoreAuxInSample> {
  static constexpr bool timestamped = true;
  static CoreAuxInSample parse(const std::string& line, const RowOrigin& origin) {
    const auto f = splitRow(line);
    requireFields(f, 3, origin);
    CoreAuxInSample s;
    s.timestamp = strict<std::uint64_t>(f[0]);
    s.ch0 = lenientDouble(f[1]);
    s.ch1 = lenientDouble(f[2]);
    return s;
  }
};

template <>
struct RowParser<CoreDioSample> {
  static constexpr bool timestamped = true;
  static CoreDioSample parse(const std::string& line, const RowOrigin& origin) {
    const auto f = splitRow(line);
    requireFields(f, 2, origin);
    CoreDioSample s;
    s.timestamp = strict<std::uint64_t>(f[0]);
    s.dio = strict<std::uint32_t>(f[1]);
    return s;
  }
};

template <>
struct RowParser<CoreDouble> {
  static constexpr bool timestamped = true;
  static CoreDouble parse(const std::string& line, const RowOrigin& origin) {
    const auto f = splitRow(line);
    requireFields(f, 2, origin);
    return CoreDouble(strict<std::uint64_t>(f[0]), strict<double>(f[1]));
  }
};

template <>
struct RowParser<CoreScopeWave> {
  static constexpr bool timestamped = true;
  static CoreScopeWave parse(const std::string& line, const RowOrigin& origin) {
    const auto f = splitRow(line);
    requireFields(f, 7, origin);
    CoreScopeWave wave;
    wave.timestamp = strict<std::uint64_t>(f[0]);
    wave.dt = strict<double>(f[1]);
    wave.channelinput[0] = oneCharacter(f[2]);
    wave.triggerinput = oneCharacter(f[3]);
    wave.channelbwlimit[0] = oneCharacter(f[4]);
    CoreScopeWave::AlignedVector<std::int16_t> samples;
    samples.reserve(f.size() - 7);
    for (std::size_t i = 7; i < f.size(); ++i) {
      samples.push_back(strict<std::int16_t>(f[i]));
    }
    wave.int16Data = std::move(samples);
    return wave;
  }
};

template <>
struct RowParser<CoreTreeChange> {
  static constexpr bool timestamped = true;
  static CoreTreeChange parse(const std::string& line, const RowOrigin& origin) {
    const auto f = splitRow(line);
    requireFields(f, 3, origin);
    CoreTreeChange change;
    change.timestamp = strict<std::uint64_t>(f[0]);
    change.action = strict<std::uint32_t>(f[1]);
    change.name = f[2];
    return change;
  }
};

// Data-file names come from the structure file: only plain names inside the save's folder.
void checkFileName(const std::string& name) {
  if (name == "." || name == ".." || name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
    QV_THROW(Exception("The data file '" + name + "' named in the structure file lies outside its directory."));
  }
}

std::vector<std::uint64_t> chunkLengths(const std::string& text) {
  Fields pieces;
  boost::split(pieces, text, boost::is_any_of(" ,\t\n\r"), boost::token_compress_on);
  std::vector<std::uint64_t> lengths;
  for (const auto& piece : pieces) {
    if (piece.empty()) {
      continue;
    }
    std::uint64_t length = 0;
    if (!boost::conversion::try_lexical_convert(piece, length)) {
      length = 0;
    }
    lengths.push_back(length);
  }
  return lengths;
}

template <class T>
std::shared_ptr<QvNode> loadNode(const ptree& entry, const fs::path& directory) {
  const auto fileList = entry.get<std::string>("files", "-1");
  std::uint64_t chunkCount = 0;
  if (!boost::conversion::try_lexical_convert(entry.get<std::string>("chunk_count", "0"), chunkCount)) {
    chunkCount = 0;
  }
  Fields names;
  boost::split(names, fileList, boost::is_any_of(","), boost::token_compress_on);
  for (const auto& name : names) {
    checkFileName(name);
  }

  auto node = std::make_shared<qvData<T>>(RowParser<T>::timestamped);
  const bool chunked = chunkCount >= 2;
  node->setChunked(chunked);
  const auto lengths = chunked ? chunkLengths(entry.get<std::string>("chunk_size", "")) : std::vector<std::uint64_t>{};

  auto chunk = std::make_unique<qvDataChunk<T>>();
  std::size_t chunkIndex = 0;
  std::uint64_t inChunk = 0;
  for (const auto& name : names) {
    if (name.empty()) {
      continue;
    }
    const std::string path = (directory / name).string();
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
      continue;
    }
    std::string line;
    std::uint64_t lineNumber = 0;
    while (std::getline(in, line)) {
      ++lineNumber;
      auto value = RowParser<T>::parse(line, RowOrigin{path, lineNumber});
      // The lengths close the chunks in turn; rows beyond the list stay in the last chunk.
      while (chunkIndex + 1 < lengths.size() && inChunk >= lengths[chunkIndex]) {
        node->pushBackChunk(*chunk);
        chunk = std::make_unique<qvDataChunk<T>>();
        ++chunkIndex;
        inChunk = 0;
      }
      chunk->push_back(value);
      ++inChunk;
    }
  }
  node->pushBackChunk(*chunk);
  return node;
}

using Loader = std::shared_ptr<QvNode> (*)(const ptree&, const fs::path&);

Loader loaderFor(const std::string& description) {
  if (description == "demod sample") return &loadNode<CoreDemodSample>;
  if (description == "qvData string") return &loadNode<std::string>;
  if (description == "qvData CoreInteger") return &loadNode<CoreInteger>;
  if (description == "qvData uint64_t") return &loadNode<std::uint64_t>;
  if (description == "qvAuxInSample") return &loadNode<CoreAuxInSample>;
  if (description == "qvDio sample") return &loadNode<CoreDioSample>;
  if (description == "qvData CoreDouble") return &loadNode<CoreDouble>;
  if (description == "qvScopeWave") return &loadNode<CoreScopeWave>;
  if (description == "CoreTreeChange") return &loadNode<CoreTreeChange>;
  return nullptr;
}

}  // namespace

void CSVInterface::load(const std::string& path, CoreNodeTree& tree) {
  structureTree_.clear();
  try {
    fs::path structureFile;
    fs::path dataDirectory;
    if (fs::is_directory(path) && fs::exists(fs::symlink_status(fs::path(path) / "struct.xml"))) {
      structureFile = fs::path(path) / "struct.xml";
      dataDirectory = path;
    } else if (fs::is_regular_file(path) && boost::algorithm::ends_with(path, ".xml")) {
      structureFile = path;
      dataDirectory = fs::path(path).parent_path();
    } else {
      BOOST_THROW_EXCEPTION(Exception("enter correct path to directory!!!"));
    }
    boost::property_tree::read_xml(structureFile.string(), structureTree_,
                                   boost::property_tree::xml_parser::trim_whitespace);
    for (const auto& [groupName, group] : structureTree_.get_child("root")) {
      for (const auto& [name, entry] : group) {
        if (name != "node") {
          continue;
        }
        const auto description = entry.get<std::string>("type.<xmlattr>.description", "-1");
        const Loader loader = loaderFor(description);
        if (loader == nullptr) {
          continue;
        }
        tree.insert(entry.get<std::string>("<xmlattr>.key", "-1"), loader(entry, dataDirectory));
      }
    }
  } catch (const Exception&) {
    throw;
  } catch (const boost::exception& e) {
    QV_THROW(Exception(boost::diagnostic_information(e)));
  } catch (const boost::bad_lexical_cast& e) {
    QV_THROW(Exception(boost::diagnostic_information(e)));
  }
}

}  // namespace vornak

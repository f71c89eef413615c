#include "qvInterface/qvCore/settings/Settings.hpp"

#include <charconv>
#include <cerrno>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <type_traits>
#include <ctime>
#include <fstream>
#include <sstream>

#include <algorithm>
#include <cctype>
#include <regex>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/json.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "device/common/device_family.hpp"
#include "device/common/device_serial.hpp"
#include "device/types/device_option.hpp"
#include "device/types/device_type_lookup.hpp"
#include "foundation/Exception.hpp"
#include "foundation/enum_range.hpp"
#include "io/protocol/device/qvcom/vector_data.hpp"
#include "logging/log_record.hpp"
#include "qvInterface/qvCore/files/common/SaveTransaction.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "qvInterface/qvCore/waves/CoreVectorData.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"
#include "utils/filesystem/files.hpp"

namespace vornak {

namespace pt = boost::property_tree;
namespace bfs = boost::filesystem;

namespace {

constexpr int trimWhitespace = pt::xml_parser::trim_whitespace;

std::string formatG(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::string scalarText(double value) { return formatG("%.17g", value); }

// The shortest text that reads back as the same value of the element's own width, so that a
// saved vector loads bit for bit.
template <class F>
std::string elementText(F value) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : formatG("%.17g", static_cast<double>(value));
}

std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> pieces;
  std::string piece;
  bool inSeparator = false;
  for (char c : path) {
    if (c == '/') {
      if (!inSeparator) {
        pieces.push_back(piece);
        piece.clear();
      }
      inSeparator = true;
    } else {
      piece += c;
      inSeparator = false;
    }
  }
  pieces.push_back(piece);
  return pieces;
}

template <class T>
std::string joinElements(const CoreVectorData& vector) {
  const auto& bytes = *vector.vectorData();
  const std::size_t count = bytes.size() / sizeof(T);
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    T element;
    std::memcpy(&element, bytes.data() + i * sizeof(T), sizeof(T));
    if (i != 0) {
      text += ',';
    }
    if constexpr (std::is_integral_v<T>) {
      text += std::to_string(element);
    } else if constexpr (std::is_floating_point_v<T>) {
      text += elementText(element);
    } else {
      text += elementText(element.real()) + "|" + elementText(element.imag());
    }
  }
  return text;
}

void failOnElementType(std::uint32_t code) {
  QV_THROW(Exception("Unsupported QVVectorElementType_enum value " + std::to_string(code) +
                     " found while converting to text"));
}

// Writes a vector element; false for an element type outside the known codes.
bool appendVector(pt::ptree& device, const std::string& key, const CoreVectorData& vector) {
  std::string text;
  std::string type;
  switch (vector.elementType()) {
    case 0: text = joinElements<std::uint8_t>(vector); break;
    case 1: text = joinElements<std::uint16_t>(vector); break;
    case 2: text = joinElements<std::uint32_t>(vector); break;
    case 3: text = joinElements<std::uint64_t>(vector); break;
    case 4: text = joinElements<float>(vector); break;
    case 5: text = joinElements<double>(vector); break;
    case 6: {
      const auto& bytes = *vector.vectorData();
      text.assign(bytes.begin(), bytes.end());
      text = text.substr(0, text.find('\0'));
      type = "6";
      break;
    }
    case 7: text = joinElements<std::complex<float>>(vector); break;
    case 8: text = joinElements<std::complex<double>>(vector); break;
    default: return false;
  }
  if (type.empty()) {
    type = elementTypeToString(vector.elementType(), &failOnElementType);
  }
  pt::ptree& element = device.put(key, text);
  element.put("<xmlattr>.vectortype", type);
  return true;
}

const pt::ptree* findSettings(const pt::ptree& document) {
  auto it = document.find("settings");
  return it == document.not_found() ? nullptr : &it->second;
}

}  // namespace

std::string elementTypeToString(std::uint32_t code, void (*fail)(std::uint32_t)) {
  static const char* const names[] = {"uint8", "uint16", "uint32", "uint64", "float",
                                      "double", "asciiz", "complex_float", "complex_double"};
  if (code > 8) {
    fail(code);
    return {};
  }
  return names[code];
}

std::string settingsKey(const std::string& path, const std::string& serial) {
  std::string key = "nodes";
  bool emitted = false;
  for (const auto& piece : splitPath(path)) {
    if (!emitted && (piece.empty() || piece == serial)) {
      continue;
    }
    emitted = true;
    key += '.';
    if (!piece.empty() && piece[0] >= '0' && piece[0] <= '9') {
      key += "ch";
    }
    key += piece;
  }
  return key;
}

void readDeviceSettings(ClientSession& session, CoreNodeTree& tree, const std::string& serial) {
  session.sync();
  for (auto& node : session.getNodes(NodePaths("/" + serial), 8)) {
    const std::string path = node->getName();
    tree.insert(path, std::shared_ptr<QvNode>(std::move(node)));
  }
}

void appendDeviceOptions(pt::ptree& device, const DeviceType& type, const std::string& serial) {
  device.put("<xmlattr>.deviceType", toString(type));
  device.put("<xmlattr>.deviceSerial", serial);
  pt::ptree& options = device.put_child("options", pt::ptree());
  for (const auto& option : type.options()) {
    options.add("option", toString(option, type.family()));
  }
}

void appendDeviceSettings(pt::ptree& device, const CoreNodeTree& tree, const std::string& serial) {
  for (const auto& [path, node] : tree) {
    const auto pieces = splitPath(path);
    if (pieces.size() >= 2 && pieces[1] != serial) {
      continue;
    }
    const std::string key = settingsKey(path, serial);
    if (auto vector = std::dynamic_pointer_cast<qvData<CoreVectorData>>(node)) {
      const CoreVectorData& value = vector->getLast();
      if (value.hasTransferError()) {
        logging::error() << "Vector transfer error while saving settings. Path: " << key;
      }
      if (!value.vectorData() || !appendVector(device, key, value)) {
        logging::error() << "Unsupported CoreVectorData type " << value.elementType()
                         << " found while saving settings " << key;
      }
    } else if (auto complex = std::dynamic_pointer_cast<qvData<CoreComplex>>(node)) {
      const CoreComplex& value = complex->getLast();
      pt::ptree element;
      element.put("real", scalarText(value.real));
      element.put("imag", scalarText(value.imag));
      element.put("<xmlattr>.complextype", "double");
      device.put_child(key, element);
    } else if (auto integer = std::dynamic_pointer_cast<qvData<CoreInteger>>(node)) {
      // Exact text: integers beyond 2^53 do not survive a detour through double.
      device.put(key, std::to_string(integer->getLast().value));
    } else {
      device.put(key, scalarText(node->toDouble()));
    }
  }
}

pt::ptree& insertSettings(pt::ptree& document, const VersionTriple& version) {
  auto it = document.find("settings");
  pt::ptree& settings = it == document.not_found() ? document.add_child("settings", pt::ptree()) : it->second;
  settings.put("<xmlattr>.format", currentSettingsFormat);
  auto headIt = settings.find("head");
  pt::ptree& head = headIt == settings.not_found() ? settings.add_child("head", pt::ptree()) : headIt->second;
  head.data().clear();
  head.put("version", std::to_string(version.major()) + "." + std::to_string(version.minor()));
  head.put("revision", version.revision());
  head.put("modified", static_cast<std::uint64_t>(std::time(nullptr)));
  return settings;
}

void ptreeToFile(const pt::ptree& document, const bfs::path& file) {
  std::ostringstream text;
  pt::write_xml(text, document, pt::xml_writer_make_settings<std::string>(' ', 2));
  const std::string rendered = text.str();
  bfs::path temporary = file;
  temporary += ".tmp";
  {
    std::ofstream out(temporary.string(), std::ios::binary | std::ios::trunc);
    if (!out) {
      QV_THROW(Exception(writeFailure(file.string(), errno)));
    }
    out.write(rendered.data(), static_cast<std::streamsize>(rendered.size()));
    out.flush();
    if (!out) {
      const int failure = errno;
      out.close();
      boost::system::error_code ignored;
      bfs::remove(temporary, ignored);
      QV_THROW(Exception(writeFailure(file.string(), failure)));
    }
  }
  boost::system::error_code error;
  bfs::rename(temporary, file, error);
  if (error) {
    const int failure = error.value();
    bfs::remove(temporary, error);
    QV_THROW(Exception(writeFailure(file.string(), failure)));
  }
}

pt::ptree loadXmlFile(const bfs::path& file) {
  boost::system::error_code error;
  const auto status = bfs::status(file, error);
  if (error || !bfs::exists(status)) {
    return {};
  }
  try {
    return utils::filesystem::readXml(file, trimWhitespace);
  } catch (const Exception& e) {
    logging::error() << "Error during settings read-out (ignored): " << e.info();
  } catch (const std::exception& e) {
    logging::error() << "Error reading settings: " << e.what();
  }
  return {};
}

pt::ptree loadXmlFileStrict(const bfs::path& file) {
  boost::system::error_code error;
  const auto status = bfs::status(file, error);
  if (error || !bfs::exists(status)) {
    return {};
  }
  try {
    return utils::filesystem::readXml(file, trimWhitespace);
  } catch (const Exception&) {
    throw;
  } catch (const std::exception& e) {
    QV_THROW(Exception("Settings file " + file.string() + " could not be read: " + e.what()));
  }
}

SettingsFormat getSettingsFormat(const pt::ptree& document) {
  const pt::ptree* settings = findSettings(document);
  if (settings == nullptr) {
    return document.empty() ? 1 : 0;
  }
  const auto format = settings->get_optional<SettingsFormat>("<xmlattr>.format");
  return format ? *format : 1;
}

boost::optional<const pt::ptree&> getSettingsNode(const pt::ptree& document, const std::string& name) {
  const pt::ptree* settings = findSettings(document);
  return (settings != nullptr ? *settings : document).get_child_optional(name);
}

boost::optional<const pt::ptree&> getSettingsNodeWithAttribute(const pt::ptree& document, const std::string& name,
                                                               const std::string& attribute, const std::string& value) {
  const pt::ptree* settings = findSettings(document);
  if (settings == nullptr) {
    return document.get_child_optional(name);
  }
  for (const auto& [key, child] : *settings) {
    if (key == name && child.get<std::string>("<xmlattr>." + attribute, "unknown") == value) {
      return child;
    }
  }
  return boost::none;
}

void csvToVector(const std::string& text, std::vector<double>& values) {
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(',', start), text.size());
    if (end > start) {
      values.push_back(std::stod(text.substr(start, end - start)));
    }
    start = end + 1;
  }
}

void appendDeviceElement(ClientSession& session, pt::ptree& document, CoreNodeTree& tree, const std::string& serial) {
  readDeviceSettings(session, tree, serial);
  pt::ptree& settings = insertSettings(document, getKestroVersionTriple());
  pt::ptree& device = settings.add_child("deviceSettings", pt::ptree());
  appendDeviceOptions(device, getDeviceType(session, serial), serial);
  appendDeviceSettings(device, tree, serial);
}

namespace {

using SettingsList = std::vector<std::pair<std::string, std::string>>;

// The option that stands for the phase-locked loops of the oldest family.
constexpr DeviceOption pllOption = DeviceOption::Feedback;

bool isObsoleteOptionName(const std::string& name) {
  // Demodulator-count and loop options that instruments no longer report.
  return name.find("DEMODS") != std::string::npos || name.find("PLL") != std::string::npos || name == "KT5TA" ||
         name == "KT5CA";
}

void warnAboutDevice(const pt::ptree& device, const DeviceType& current, const std::string& serial) {
  const DeviceType saved(device.get<std::string>("<xmlattr>.deviceType", "<unknown>"), std::string());
  if (!(saved == current)) {
    logging::warning() << "Current device type '" << toString(current)
                       << "' does not match the one saved in the settings file: '" << toString(saved) << "'";
  }
  const std::string savedSerial = device.get<std::string>("<xmlattr>.deviceSerial", "<unknown>");
  if (savedSerial != serial) {
    logging::warning() << "Current device serial '" << serial
                       << "' differs from the one saved in the settings file: '" << savedSerial << "'";
  }
  for (const auto& [key, option] : device.get_child("options")) {
    const std::string& name = option.data();
    try {
      if (!current.options().contains(toDeviceOption(name))) {
        logging::warning() << "Current device does not have the option '" << name
                           << "' which is present in the settings file";
      }
    } catch (const Exception&) {
      if (!isObsoleteOptionName(name)) {
        logging::warning() << "Unknown option ('" << name
                           << "') found in the settings file. Consider upgrading to a newer Kestro version.";
      }
    }
  }
}

SettingsList listSettings(ClientSession& session, const std::string& serial) {
  SettingsList list;
  if (isKt5Serial(DeviceSerial(serial).number())) {
    for (auto& path : session.listNodes(NodePaths("/" + serial), 15)) {
      list.emplace_back(std::move(path), "Double");
    }
    return list;
  }
  const boost::json::value listing = boost::json::parse(session.listNodesJson(NodePaths("/" + serial), 8).str());
  for (const auto& member : listing.as_object()) {
    list.emplace_back(std::string(member.key()), std::string(member.value().as_object().at("Type").as_string()));
  }
  return list;
}

// Each external reference's demodulator selection goes before its enable.
void reorderExternalReferences(SettingsList& list) {
  auto from = list.begin();
  for (unsigned i = 0;; ++i) {
    const std::string enable = "/EXTREFS/" + std::to_string(i) + "/ENABLE";
    const std::string select = "/EXTREFS/" + std::to_string(i) + "/DEMODSELECT";
    const auto endsWith = [](const std::string& path, const std::string& end) {
      return boost::algorithm::iends_with(path, end);
    };
    const auto enableIt = std::find_if(from, list.end(), [&](const auto& p) { return endsWith(p.first, enable); });
    if (enableIt == list.end()) {
      return;
    }
    const auto selectIt = std::find_if(enableIt, list.end(), [&](const auto& p) { return endsWith(p.first, select); });
    if (selectIt != list.end()) {
      std::iter_swap(enableIt, selectIt);
    }
    from = enableIt;
  }
}

std::string disableFirstPattern(const DeviceType& type) {
  std::string pattern = ".*/SIGOUTS/.*/AUTORANGE|.*/EXTREFS/.*/ENABLE";
  const bool kt5 = type.family() == DeviceFamily::KT5;
  const auto& options = type.options();
  if (kt5 && options.contains(pllOption)) {
    pattern += "|.*/PLLS/.*/ENABLE|.*/PLLS/.*/AUTOCOEFF|.*/PLLS/.*/AUTOBW";
  }
  if (options.contains(DeviceOption::PidControl)) {
    pattern += kt5 ? "|.*/PIDS/.*/ENABLE" : "|.*/PIDS/.*/ENABLE|.*/PLLS/.*/ENABLE|.*/PLLS/.*/AUTOCOEFF|.*/PLLS/.*/AUTOBW";
  }
  if (options.contains(DeviceOption::ImpedanceAnalysis)) {
    pattern += "|.*/IMPS/.*/ENABLE";
  }
  if (options.contains(DeviceOption::BoxcarAverager)) {
    pattern += "|.*/INPUTPWAS/.*/INPUTINTERLOCK";
  }
  return pattern;
}

std::string keyOfListedPath(const std::string& listed, const std::string& serial) {
  std::string key = boost::algorithm::to_lower_copy(listed);
  const std::string root = "/" + serial + "/";
  if (const auto at = key.find(root); at != std::string::npos) {
    key.erase(at, root.size());
  }
  std::replace(key.begin(), key.end(), '/', '.');
  static const std::regex reChannel("\\.([0-9])");
  return std::regex_replace(key, reChannel, ".ch$1");
}

template <class T, class Convert>
std::vector<T> convertPieces(const std::string& text, Convert convert) {
  std::vector<T> values;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(',', start), text.size());
    if (end > start) {
      values.push_back(convert(text.substr(start, end - start)));
    }
    start = end + 1;
  }
  return values;
}

template <class F>
std::vector<std::complex<F>> complexPieces(const std::string& text) {
  return convertPieces<std::complex<F>>(text, [](const std::string& piece) {
    // A piece without "|" counts as a real part only.
    const auto bar = piece.find('|');
    const F real = boost::lexical_cast<F>(piece.substr(0, bar));
    const F imag = bar == std::string::npos ? F(0) : boost::lexical_cast<F>(piece.substr(bar + 1));
    return std::complex<F>(real, imag);
  });
}

template <class T>
void writeVector(ClientSession& session, const NodePath& path, const std::vector<T>& values, std::uint32_t type) {
  session.setVector(path, values.data(), toEnum<QVVectorElementType_enum>(type, "Vector element type"), values.size());
}

void writeVectorSetting(ClientSession& session, const std::string& listed, std::uint32_t type, const std::string& text) {
  const NodePath path(listed);
  const auto toUnsigned = [](const std::string& piece) { return std::stoul(piece, nullptr, 10); };
  switch (type) {
    case 0: writeVector(session, path, convertPieces<std::uint8_t>(text, toUnsigned), type); break;
    case 1: writeVector(session, path, convertPieces<std::uint16_t>(text, toUnsigned), type); break;
    case 2: writeVector(session, path, convertPieces<std::uint32_t>(text, toUnsigned), type); break;
    case 3:
      writeVector(session, path,
                  convertPieces<std::uint64_t>(text, [](const std::string& p) { return std::stoull(p, nullptr, 10); }),
                  type);
      break;
    case 4: writeVector(session, path, convertPieces<float>(text, [](const std::string& p) { return std::stof(p); }), type); break;
    case 5: {
      std::vector<double> values;
      csvToVector(text, values);
      writeVector(session, path, values, type);
      break;
    }
    case 6: session.setVector(path, text.c_str(), QV_VECTOR_ELEMENT_TYPE_ASCIIZ, text.size() + 1); break;
    case 7: writeVector(session, path, complexPieces<float>(text), type); break;
    case 8: writeVector(session, path, complexPieces<double>(text), type); break;
    default:
      logging::error() << "Unsupported CoreVectorData type " << type << " found while loading settings " << listed;
  }
}

// An integral text read exactly, so that integers beyond 2^53 survive.
boost::optional<std::int64_t> exactInteger(const std::string& text) {
  try {
    std::size_t used = 0;
    const long long value = std::stoll(text, &used, 10);
    if (used == text.size()) {
      return value;
    }
  } catch (const std::exception&) {
  }
  return boost::none;
}

void writeScalarSetting(ClientSession& session, const std::string& listed, const std::string& type,
                        const std::string& text) {
  double value = 0.0;
  try {
    value = std::stod(text);
  } catch (const std::exception&) {
    return;
  }
  if (std::isnan(value)) {
    return;
  }
  try {
    const auto exact = exactInteger(text);
    if (type == "Double") {
      // Listings that type every node "Double" include integer nodes, and a detour through
      // double would round an integer beyond 2^53. Integral text that large goes as the integer
      // it spells: a double node gets the same value from it, since a double written that way
      // is that integer exactly.
      constexpr std::int64_t exactInDouble = std::int64_t{1} << 53;
      if (exact && (*exact > exactInDouble || *exact < -exactInDouble)) {
        session.asyncSetInt(NodePath(listed), *exact);
      } else {
        session.asyncSetDouble(NodePath(listed), value);
      }
      return;
    }
    if (type.find("Integer") == std::string::npos) {
      logging::warning() << "Unexpected settings type: " << type << " . Will treat it as Integer.";
    }
    session.asyncSetInt(NodePath(listed), exact ? *exact : static_cast<std::int64_t>(value));
  } catch (const QVAPIException&) {
    logging::warning() << "Error setting the value '" << elementText(value) << "' to the path '" << listed
                       << "' - ignored.";
  }
}

}  // namespace

void applySettingsToDevice(ClientSession& session, const boost::optional<const pt::ptree&>& device,
                           const std::string& serial) {
  if (!device) {
    QV_THROW(Exception("No device settings to apply to " + serial + "."));
  }
  const DeviceType current = getDeviceType(session, serial);
  warnAboutDevice(*device, current, serial);

  SettingsList list = listSettings(session, serial);
  reorderExternalReferences(list);

  const std::regex disableFirst(disableFirstPattern(current), std::regex::icase);
  for (const auto& [path, type] : list) {
    if (std::regex_match(path, disableFirst)) {
      session.asyncSetInt(NodePath(path), 0);
    }
  }
  session.sync();

  const pt::ptree& nodes = device->get_child("nodes");
  for (const auto& [listed, type] : list) {
    const std::string key = keyOfListedPath(listed, serial);
    const auto element = nodes.get_child_optional(key);
    if (!element) {
      logging::warning() << "Path '" << key << "' not found in settings file.";
      continue;
    }
    if (element->get_child_optional("<xmlattr>.complextype")) {
      session.setComplex(NodePath(listed),
                         std::complex<double>(element->get<double>("real"), element->get<double>("imag")));
    } else if (const auto vectorType = element->get_optional<std::string>("<xmlattr>.vectortype")) {
      const auto code = exactInteger(*vectorType);
      const std::uint32_t elementType = code ? static_cast<std::uint32_t>(*code)
                                            : static_cast<std::uint32_t>(stringToElementType(*vectorType));
      try {
        writeVectorSetting(session, listed, elementType, element->data());
      } catch (const QVAPIException&) {
        logging::warning() << "Error writing vector setting to the path '" << listed << "' - ignored.";
      }
    } else {
      writeScalarSetting(session, listed, type, element->data());
    }
  }
  session.sync();
}

}  // namespace vornak

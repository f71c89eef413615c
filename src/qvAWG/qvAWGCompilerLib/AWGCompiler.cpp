#include "qvAWG/qvAWGCompilerLib/AWGCompiler.hpp"

#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <sstream>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <zlib.h>

#include "build_info.hpp"
#include "foundation/Exception.hpp"
#include "qvAWG/qvAWGCompilerLib/AWGCompilerImpl.hpp"
#include "qvAWG/qvAWGCompilerLib/elf/ElfWriter.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/ProgramWaves.hpp"
#include "qvAWG/qvAWGCompilerLib/functions/CustomFunctions.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/WaveformFiles.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"
#include "qvAWG/qvAWGUtils/ErrorMessages.hpp"
#include "utils/text/format_time.hpp"
#include "utils/version/version_triple.hpp"

namespace vornak {

namespace {

// More than a line of the assembly listing takes: an indent, a command and three operands.
constexpr std::size_t LISTING_BYTES_PER_RECORD = 48;

std::string compactJson(const boost::property_tree::ptree& tree) {
  std::ostringstream out;
  boost::property_tree::write_json(out, tree, false);
  return out.str();
}

// The generation of the AWG core, as the instrument names it.
std::string generationName(AwgDeviceType type) {
  switch (type) {
    case AWG_DEVICE_PALLUN:
      return "pallun";
    case AWG_DEVICE_MORSK_QA:
    case AWG_DEVICE_MORSK_SG:
    case AWG_DEVICE_MORSK_QC_SG:
      return "morsk";
    default:
      return "ostrel";
  }
}

std::uint32_t tagWord(const std::string& name) {
  std::uint32_t word = 0;
  for (int i = 3; i >= 0; --i) {
    word = word << 8 | static_cast<std::uint8_t>(name[static_cast<std::size_t>(i)]);
  }
  return word;
}

template <typename T>
void addWords(ElfWriter& writer, const std::vector<T>& words, const std::string& name) {
  std::vector<std::uint8_t> bytes(words.size() * 4);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto w = static_cast<std::uint32_t>(words[i]);
    for (std::size_t b = 0; b < 4; ++b) {
      bytes[i * 4 + b] = static_cast<std::uint8_t>(w >> (8 * b));
    }
  }
  writer.addData(bytes.data(), bytes.size(), name);
}

void addText(ElfWriter& writer, const std::string& text, const std::string& name) {
  writer.addData(text.data(), text.size(), name);
}

}  // namespace

std::string compressSourceString(const std::string& text, const std::string& name) {
  z_stream stream{};
  if (deflateInit(&stream, 9) != Z_OK) {
    throw QVAWGCompilerException(tableMessage(30, name));
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  std::string output;
  std::vector<unsigned char> buffer(32768);
  int result = Z_OK;
  do {
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    result = deflate(&stream, Z_FINISH);
    output.append(reinterpret_cast<const char*>(buffer.data()),
                  buffer.size() - stream.avail_out);
  } while (result == Z_OK || (result == Z_BUF_ERROR && stream.avail_out == 0));
  deflateEnd(&stream);
  if (result != Z_STREAM_END) {
    throw QVAWGCompilerException(tableMessage(30, name));
  }
  return output;
}

AWGCompilerImpl::AWGCompilerImpl(const AWGCompilerConfig& configuration)
    : configCopy(configuration),
      config(&configCopy),
      constants(getDeviceConstants(configCopy.deviceType)),
      wavetable(std::make_shared<Wavetable>(constants, configCopy.waveMemoryOffset,
                                            configCopy.waveCacheSize,
                                            configCopy.waveCachePath.string())),
      compiler(configCopy, constants, wavetable),
      assembler(std::make_unique<AWGAssembler>(constants)) {
  compiler.keepEvaluatedRecords = false;
}

void AWGCompilerImpl::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  cancelCallback = callback;
  compiler.setCancelCallback(callback);
  wavetable->setCancelCallback(callback);
}

void AWGCompilerImpl::setProgressCallback(std::weak_ptr<ProgressCallback> callback) {
  progressCallback = callback;
  compiler.setProgressCallback(callback);
}

void AWGCompilerImpl::addWaveforms(const std::vector<std::string>& names) {
  waveFiles.insert(waveFiles.end(), names.begin(), names.end());
  try {
    vornak::addWaveforms(*wavetable, names, cancelCallback);
  } catch (const WavetableException& failure) {
    // A file refused before the compilation begins fails it as any compile error does.
    throw QVAWGCompilerException(failure.what());
  }
}

void AWGCompilerImpl::compileFile(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error) || error) {
    throw QVAWGCompilerException(tableMessage(110, path));
  }
  std::ifstream in(path, std::ios::binary);
  // A path that exists but cannot be read must not compile as an empty program.
  if (!in || std::filesystem::is_directory(path, error)) {
    throw QVAWGCompilerException("no such file or directory: '" + path + "'");
  }
  std::ostringstream text;
  text << in.rdbuf();
  sourceFileName = path;
  compileString(text.str());
}

void AWGCompilerImpl::compileString(const std::string& text) {
  const std::string typeName = AWGCompilerConfig::getAwgDeviceTypeString(config->deviceType);
  if (config->fifoPlay != 0 && constants.fifoPlay == 0) {
    throw QVAWGCompilerException(tableMessage(213, typeName));
  }
  if (config->fifoPlay == 0 && constants.fifoPlay != 0) {
    throw QVAWGCompilerException(tableMessage(214, typeName));
  }
  source = text;
  messages.clear();
  opcode.clear();
  assemblyListing.clear();
  assembler = std::make_unique<AWGAssembler>(constants);
  const CancelScope asked(cancelCallback);

  // The evaluator's messages, hundreds of thousands of them in a long program, join the
  // report one by one, asking about a cancel as they go.
  const auto takeMessages = [this] {
    std::vector<CompilerMessage> evaluated = compiler.takeCompileMessages();
    if (messages.empty()) {
      messages = std::move(evaluated);
      return;
    }
    messages.reserve(messages.size() + evaluated.size());
    for (CompilerMessage& message : evaluated) {
      pollCancelQuietly();
      messages.push_back(std::move(message));
    }
    clearQuietly(evaluated);
  };
  try {
    compiler.compile(text);
  } catch (const CompilerException& e) {
    takeMessages();
    throw QVAWGCompilerException(e.what());
  }
  takeMessages();
  // Every stage after the evaluator asks too: a cancel late in a long compilation must not
  // leave an image, nor a refusal of a program nobody wants any more.
  throwIfCancelled();

  const AsmList& records = compiler.getAsmList();
  // Room for a line of every record up front: grown by doubling, a program-long listing is
  // copied into ever larger blocks, each in one stretch of tens of milliseconds.
  std::string listing;
  listing.reserve(LISTING_BYTES_PER_RECORD * records.size());
  bool afterLabel = false;
  for (const AsmList::Asm& entry : records) {
    pollCancel();
    const Assembler& record = entry.assembler;
    if (record.command == Assembler::NONE) {
      continue;
    }
    if (record.command == Assembler::LABEL) {
      std::string label = record.str(true);
      if (label.size() < 8) {
        label.resize(8, ' ');
      }
      listing += label;
      afterLabel = true;
      continue;
    }
    if (!afterLabel) {
      listing.append(8, ' ');
    }
    listing += record.str(true);
    listing += '\n';
    afterLabel = false;
  }
  assemblyListing = std::move(listing);
  throwIfCancelled();

  assembler->assembleAsmList(records);
  throwIfCancelled();
  opcode = assembler->getOpcode();
  if ((config->debugPrint & AWGCompilerConfig::PRINT_MACHINE_CODE) != 0) {
    std::cout << "Generated machine code:\n" << std::string(47, '-') << "\n";
    assembler->printOpcode(0);
  }

  if (opcode.size() > constants.maxProgramLength) {
    messages.push_back({CompilerMessage::CM_ERROR, 0,
                        tableMessage(12, opcode.size(), constants.maxProgramLength)});
    throw QVAWGCompilerException("Compiler error while generating assembly");
  }
  std::uint64_t waveCount = 0;
  for (const auto& wave : wavetable->waveforms()) {
    if (wave->index >= 0 && wave->signal.length > 0) {
      ++waveCount;
    }
  }
  if (waveCount > constants.maxWaveforms) {
    messages.push_back(
        {CompilerMessage::CM_ERROR, 0, tableMessage(236, waveCount, constants.maxWaveforms)});
    throw QVAWGCompilerException("Compiler error while generating assembly");
  }
  throwIfCancelled();
  if (auto progress = progressCallback.lock()) {
    progress->setProgress(1.0);
  }
}

bool AWGCompilerImpl::cancelled() const {
  const auto cancel = cancelCallback.lock();
  return cancel && cancel->cancel();
}

void AWGCompilerImpl::throwIfCancelled() {
  if (cancelled()) {
    // A cancelled compilation has no program.
    opcode.clear();
    throw QVAWGCompilerException("Compilation cancelled");
  }
}

std::string AWGCompilerImpl::getCompileReport() const {
  std::string report;
  for (const auto& m : messages) {
    report += m.str() + "\n";
  }
  return report + assembler->getReport();
}

std::string AWGCompilerImpl::getJsonArguments(const std::string& name) const {
  boost::property_tree::ptree tree;
  tree.put("destination", name);
  if (!sourceFileName.empty()) {
    tree.put("source", sourceFileName);
  }
  boost::property_tree::ptree waves;
  for (const auto& file : waveFiles) {
    boost::property_tree::ptree entry;
    entry.put("", file);
    waves.push_back({"", entry});
  }
  tree.add_child("waves", waves);
  return compactJson(tree);
}

std::string AWGCompilerImpl::getJsonVersion() const {
  boost::property_tree::ptree tree;
  tree.put("compiler", std::to_string(asBinary(getKestroVersionTriple())));
  tree.put("target", generationName(config->deviceType));
  tree.put("bitstream", std::to_string(constants.bitstreamRevision));
  const std::int32_t triggering = compiler.getCustomFunctions()->externalTriggering;
  if (triggering == 1) {
    tree.put("external_triggering", "dio");
  } else if (triggering == 2) {
    tree.put("external_triggering", "rlink");
  }
  return compactJson(tree);
}

std::vector<std::uint32_t> AWGCompilerImpl::getBinVersion() const {
  return {asBinary(getKestroVersionTriple()),
          tagWord(generationName(config->deviceType).substr(0, 4)), constants.bitstreamRevision,
          0};
}

void AWGCompilerImpl::fillImage(ElfWriter& writer, const std::string& name) {
  writer.setMemoryOffset(config->waveMemoryOffset);
  const auto cancel = [this] { return cancelled(); };
  if (constants.wavesMapped != 0) {
    writeWavesToElfMapped(writer, *wavetable, config->sampleFormat, cancel);
  } else {
    writeWavesToElfAbsolute(writer, *wavetable, config->sampleFormat,
                            wavetable->dataStartAddress(), cancel);
  }
  throwIfCancelled();
  writer.addCode(opcode);

  const auto slash = name.rfind('/');
  addText(writer, slash == std::string::npos ? name : name.substr(slash + 1), ".filename");
  if (config->compressSource != 0) {
    addText(writer, compressSourceString(source, name), ".c");
    addText(writer, compressSourceString(assemblyListing, name), ".asm");
  } else {
    addText(writer, source, ".c");
    addText(writer, assemblyListing, ".asm");
  }
  addWords(writer, compiler.getLineMap(0), ".linenr");
  addWords(writer, compiler.getNodeAccessList(), ".nodes");
  addWords(writer, compiler.getChannelInfo(), ".channels");
  if (!std::isnan(config->sampleRate) && compiler.usedDeviceSampleRate()) {
    const auto rate = static_cast<float>(config->sampleRate);
    std::uint32_t bits = 0;
    std::memcpy(&bits, &rate, sizeof bits);
    addWords(writer, std::vector<std::uint32_t>{bits}, ".required_sample_rate");
  }
  addText(writer, compiler.getTimingJson(), ".timing");
  addText(writer, wavetable->getJsonIndex(config->sampleFormat), ".waveforms");
  addText(writer, getJsonArguments(name), ".arguments");
  addText(writer, getJsonVersion(), ".version_json");
  addWords(writer, getBinVersion(), ".version_bin");
}

std::unique_ptr<ElfWriter> AWGCompilerImpl::imageWriter(const std::string& name) {
  if (compiler.parserContext.hadSyntaxError()) {
    return nullptr;
  }
  if (opcode.empty()) {
    throw QVAWGCompilerException(tableMessage(42));
  }
  throwIfCancelled();
  auto writer = std::make_unique<ElfWriter>(2);
  fillImage(*writer, name);
  return writer;
}

void AWGCompilerImpl::failOutOfMemory() {
  const std::string text = "the process ran out of memory while the program image was written";
  messages.push_back({CompilerMessage::CM_ERROR, 0, text});
  throw QVAWGCompilerException(text);
}

void AWGCompilerImpl::writeToStream(std::ostream& stream, const std::string& name) {
  const CancelScope asked(cancelCallback);
  bool written = true;
  try {
    const auto writer = imageWriter(name);
    written = !writer || writer->writeFile(stream);
  } catch (const std::bad_alloc&) {
    failOutOfMemory();
  }
  if (!written) {
    throw QVAWGCompilerException(tableMessage(145, name));
  }
}

void AWGCompilerImpl::writeToString(std::string& image, const std::string& name,
                                    std::size_t spare) {
  const CancelScope asked(cancelCallback);
  bool written = false;
  try {
    const auto writer = imageWriter(name);
    if (!writer) {
      return;
    }
    written = writer->writeImage(image, spare, [this] { return cancelled(); });
  } catch (const std::bad_alloc&) {
    image = std::string();
    failOutOfMemory();
  }
  throwIfCancelled();
  if (!written) {
    throw QVAWGCompilerException(tableMessage(145, name));
  }
}

void AWGCompilerImpl::writeToFile(const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  writeToStream(out, path);
}

std::string AWGCompilerImpl::getAssemblerHeader(const std::string& title) const {
  std::string header;
  header += "//" + std::string(78, '*') + "\n";
  header += "// " + title + "\n";
  header += "//" + std::string(78, '-') + "\n";
  header += "//\n";
  header += "// This file was generated automatically, do not edit!\n";
  header += "//\n";
  if (!sourceFileName.empty()) {
    header += "// Source file : " + sourceFileName + "\n";
  }
  header += "// Compiler    : qvAWG Compiler Version " + toString(getKestroVersionTriple()) + "\n";
  header += "// Created     : " +
            utils::formatTime(boost::posix_time::second_clock::local_time(), "%Y/%m/%d %H:%M:%S") +
            "\n";
  header += "//\n";
  header += "//" + std::string(78, '*') + "\n";
  return header + "\n";
}

void AWGCompilerImpl::writeAssemblerToFile(const std::string& path) {
  if (compiler.parserContext.hadSyntaxError()) {
    return;
  }
  if (assemblyListing.empty()) {
    throw QVAWGCompilerException(tableMessage(42));
  }
  const std::string text = getAssemblerHeader(path) + assemblyListing + "\n";
  std::ofstream out(path);
  if (!out) {
    throw QVAWGCompilerException(tableMessage(145, path));
  }
  out << text;
}

AWGCompiler::AWGCompiler(const AWGCompilerConfig& config)
    : impl_(std::make_unique<AWGCompilerImpl>(config)) {}
AWGCompiler::~AWGCompiler() = default;

namespace {

// A cancel that a stage noticed deep inside its work leaves the compiler as any other cancel,
// with no program.
template <typename Work>
void endCancelled(AWGCompilerImpl& impl, Work work) {
  try {
    work();
  } catch (const CompilationCancelled&) {
    impl.opcode.clear();
    throw QVAWGCompilerException("Compilation cancelled");
  }
}

}  // namespace

void AWGCompiler::compileFile(const std::string& path) {
  endCancelled(*impl_, [&] { impl_->compileFile(path); });
}
void AWGCompiler::compileString(const std::string& text) {
  endCancelled(*impl_, [&] { impl_->compileString(text); });
}
void AWGCompiler::addWaveforms(const std::vector<std::string>& names) {
  impl_->addWaveforms(names);
}
void AWGCompiler::writeToStream(std::ostream& stream, const std::string& fileName) {
  endCancelled(*impl_, [&] { impl_->writeToStream(stream, fileName); });
}
std::string AWGCompiler::writeToString(const std::string& fileName, std::size_t spare) {
  std::string image;
  endCancelled(*impl_, [&] { impl_->writeToString(image, fileName, spare); });
  return image;
}
void AWGCompiler::writeToFile(const std::string& path) {
  endCancelled(*impl_, [&] { impl_->writeToFile(path); });
}
void AWGCompiler::writeAssemblerToFile(const std::string& path) {
  impl_->writeAssemblerToFile(path);
}
void AWGCompiler::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  impl_->setCancelCallback(std::move(callback));
}
void AWGCompiler::setProgressCallback(std::weak_ptr<ProgressCallback> callback) {
  impl_->setProgressCallback(std::move(callback));
}
std::string AWGCompiler::getCompileReport() const { return impl_->getCompileReport(); }
const std::vector<std::uint32_t>& AWGCompiler::getOpcode() const { return impl_->opcode; }
const std::string& AWGCompiler::getAssemblyListing() const { return impl_->assemblyListing; }
std::shared_ptr<CustomFunctions> AWGCompiler::getCustomFunctions() const {
  return impl_->compiler.getCustomFunctions();
}

}  // namespace vornak

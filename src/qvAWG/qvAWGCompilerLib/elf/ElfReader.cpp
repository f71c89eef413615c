#include "qvAWG/qvAWGCompilerLib/elf/ElfReader.hpp"

#include <gelf.h>
#include <libelf.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "qvAWG/qvAWGCompilerLib/elf/ElfGuard.hpp"

namespace vornak {

namespace {

template <typename T>
std::vector<T> copyAs(const std::vector<std::uint8_t>& bytes) {
  std::vector<T> out(bytes.size() / sizeof(T));
  if (!out.empty()) {
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  }
  return out;
}

}  // namespace

bool ElfReader::isElfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  if (!in.read(magic, 4)) {
    return false;
  }
  return magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

ElfReader::ElfReader(const std::string& path) {
  if (!isElfFile(path)) {
    throw ElfException("'" + path + "' is not a valid ELF file");
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string unsupported = "Unsupported binary file format\n";
  if (elf_version(EV_CURRENT) == EV_NONE) {
    throw ElfException(unsupported);
  }
  ElfGuard guard{elf_memory(image.data(), image.size())};
  Elf* elf = guard.elf;
  if (elf == nullptr || elf_kind(elf) != ELF_K_ELF) {
    throw ElfException(unsupported);
  }
  const char* ident = elf_getident(elf, nullptr);
  if (ident == nullptr || ident[EI_CLASS] != ELFCLASS32 || ident[EI_DATA] != ELFDATA2LSB ||
      elf32_getehdr(elf) == nullptr) {
    throw ElfException(unsupported);
  }
  std::size_t namesIndex = 0;
  if (elf_getshdrstrndx(elf, &namesIndex) != 0) {
    return;
  }
  // Damaged sections are left out rather than reported. The header is copied out: libelf
  // hands out headers in place, misaligned where the image puts the table at an odd offset.
  Elf_Scn* scn = nullptr;
  while ((scn = elf_nextscn(elf, scn)) != nullptr) {
    GElf_Shdr sh;
    if (gelf_getshdr(scn, &sh) == nullptr) {
      continue;
    }
    const char* name = elf_strptr(elf, namesIndex, sh.sh_name);
    Section section;
    section.name = name == nullptr ? "" : name;
    section.type = sh.sh_type;
    section.address = sh.sh_addr;
    if (sh.sh_type != SHT_NOBITS) {
      Elf_Data* data = nullptr;
      while ((data = elf_rawdata(scn, data)) != nullptr) {
        if (data->d_buf != nullptr && data->d_size > 0) {
          const auto* bytes = static_cast<const std::uint8_t*>(data->d_buf);
          section.bytes.insert(section.bytes.end(), bytes, bytes + data->d_size);
        }
      }
    }
    sections_.push_back(std::move(section));
    const std::size_t index = sections_.size() - 1;
    const std::string& added = sections_.back().name;
    if (added == ".text") {
      code_ = static_cast<std::ptrdiff_t>(index);
    } else if (added.rfind(".wf", 0) == 0) {
      waveforms_.push_back(index);
    }
  }
}

std::pair<std::uint64_t, std::vector<std::uint32_t>> ElfReader::getCode() const {
  if (code_ < 0) {
    return {0, {}};
  }
  const Section& code = sections_[static_cast<std::size_t>(code_)];
  return {code.address, copyAs<std::uint32_t>(code.bytes)};
}

std::pair<std::uint64_t, std::vector<std::uint16_t>> ElfReader::getWaveform() const {
  if (waveformPosition_ >= waveforms_.size()) {
    return {0, {}};
  }
  const Section& wave = sections_[waveforms_[waveformPosition_]];
  return {wave.address, copyAs<std::uint16_t>(wave.bytes)};
}

bool ElfReader::nextWaveform() {
  if (waveformPosition_ < waveforms_.size()) {
    ++waveformPosition_;
  }
  return waveformPosition_ < waveforms_.size();
}

std::vector<ElfReader::Line> ElfReader::getLineMap() const {
  const auto words = copyAs<std::uint32_t>(getSection(".linenr").bytes);
  std::vector<Line> lines;
  for (std::size_t i = 0; i + 4 <= words.size(); i += 4) {
    lines.push_back(Line{words[i + 1], words[i + 2], words[i + 3]});
  }
  return lines;
}

const ElfReader::Section& ElfReader::getSection(const std::string& name) const {
  for (const auto& section : sections_) {
    if (section.name == name) {
      return section;
    }
  }
  throw ElfException("section '" + name + "' not found");
}

template <typename T>
std::vector<T> ElfReader::getData(const std::string& name) const {
  return copyAs<T>(getSection(name).bytes);
}

template std::vector<std::uint32_t> ElfReader::getData<std::uint32_t>(const std::string&) const;
template std::vector<std::int32_t> ElfReader::getData<std::int32_t>(const std::string&) const;
template std::vector<double> ElfReader::getData<double>(const std::string&) const;

}  // namespace vornak

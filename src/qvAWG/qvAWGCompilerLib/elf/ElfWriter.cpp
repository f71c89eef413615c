#include "qvAWG/qvAWGCompilerLib/elf/ElfWriter.hpp"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <new>

#include "qvAWG/qvAWGCompilerLib/elf/ElfGuard.hpp"
#include "utils/numbers/round_up.hpp"

namespace vornak {

namespace {

// Closes a descriptor on every path out.
struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

}  // namespace

ElfWriter::ElfWriter(std::uint16_t type) : type_(type) {}

std::size_t ElfWriter::addSection(Section section) {
  sections_.push_back(std::move(section));
  return sections_.size() - 1;
}

void ElfWriter::addCode(const std::vector<std::uint32_t>& words) {
  Section text;
  text.name = ".text";
  text.type = SHT_PROGBITS;
  text.flags = SHF_ALLOC | SHF_EXECINSTR;
  text.align = 64;
  text.bytes.resize(words.size() * 4);
  for (std::size_t i = 0; i < words.size(); ++i) {
    for (int b = 0; b < 4; ++b) {
      text.bytes[i * 4 + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
    }
  }
  Segment code;
  code.address = static_cast<std::uint32_t>(memoryOffset_);
  code.flags = PF_R | PF_X;
  code.align = 64;
  code.sections.push_back(addSection(std::move(text)));
  segments_.push_back(std::move(code));
}

void ElfWriter::addData(const void* bytes, std::uint64_t length, const std::string& name) {
  Section data;
  data.name = name;
  data.type = SHT_PROGBITS;
  data.align = 4;
  const auto count = static_cast<std::uint32_t>(length);
  const auto* begin = static_cast<const std::uint8_t*>(bytes);
  if (count > 0) {
    data.bytes.assign(begin, begin + count);
  }
  addSection(std::move(data));
}

std::uint64_t ElfWriter::addWaveform(const std::shared_ptr<Waveform>& waveform,
                                     SampleFormat sampleFormat, bool mapped, std::uint32_t gap) {
  const Signal& signal = waveform->signal;
  const std::uint64_t size =
      (signal.placeholder ? std::uint64_t{signal.channels} * signal.length : signal.entryCount()) *
      sizeof(std::uint16_t);
  const std::uint32_t align = std::max<std::uint32_t>(1, waveform->alignment);

  Segment segment;
  segment.address = waveform->address - gap;
  segment.flags = PF_R;
  segment.align = align;
  const bool fileless = mapped && signal.placeholder;
  if (fileless) {
    segment.fileless = true;
    segment.memorySize = static_cast<std::uint32_t>(size);
  } else if (gap != 0) {
    Section filler;
    filler.name = ".dd_" + waveform->name;
    filler.type = SHT_PROGBITS;
    filler.flags = SHF_ALLOC;
    filler.align = align;
    filler.bytes.assign(gap, 0);
    segment.sections.push_back(addSection(std::move(filler)));
  }
  Section wave;
  wave.name = ".wf_" + waveform->name;
  wave.flags = SHF_ALLOC;
  wave.align = align;
  if (fileless) {
    wave.type = SHT_NOBITS;
    wave.address = waveform->address;
    wave.fixedAddress = true;
    wave.memorySize = static_cast<std::uint32_t>(size);
  } else {
    wave.type = SHT_PROGBITS;
    wave.wave = waveform;
    wave.format = sampleFormat;
    wave.waveBytes = size;
  }
  segment.sections.push_back(addSection(std::move(wave)));
  segments_.push_back(std::move(segment));
  return size;
}

bool ElfWriter::build(int fd, std::vector<std::uint64_t>& waveOffsets) {
  if (elf_version(EV_CURRENT) == EV_NONE) {
    return false;
  }
  ElfGuard guard{elf_begin(fd, ELF_C_WRITE, nullptr)};
  Elf* elf = guard.elf;
  if (elf == nullptr) {
    return false;
  }
  Elf32_Ehdr* header = elf32_newehdr(elf);
  if (header == nullptr) {
    return false;
  }
  header->e_ident[EI_CLASS] = ELFCLASS32;
  header->e_ident[EI_DATA] = ELFDATA2LSB;
  header->e_ident[EI_OSABI] = ELFOSABI_NONE;
  header->e_ident[EI_ABIVERSION] = 0;
  header->e_type = type_;
  header->e_machine = EM_NONE;
  header->e_version = EV_CURRENT;
  header->e_entry = static_cast<Elf32_Addr>(memoryOffset_);
  header->e_flags = 0;
  header->e_ehsize = sizeof(Elf32_Ehdr);
  header->e_phentsize = sizeof(Elf32_Phdr);
  header->e_shentsize = sizeof(Elf32_Shdr);

  Elf32_Phdr* programHeaders = nullptr;
  if (!segments_.empty()) {
    programHeaders = elf32_newphdr(elf, segments_.size());
    if (programHeaders == nullptr) {
      return false;
    }
  }

  // Section names, ".shstrtab" first.
  std::vector<char> names(1, '\0');
  const auto addName = [&names](const std::string& name) {
    const auto at = static_cast<Elf32_Word>(names.size());
    names.insert(names.end(), name.begin(), name.end());
    names.push_back('\0');
    return at;
  };
  const Elf32_Word shstrtabName = addName(".shstrtab");
  std::vector<Elf32_Word> nameOffsets;
  for (const auto& section : sections_) {
    nameOffsets.push_back(addName(section.name));
  }

  std::uint64_t offset = sizeof(Elf32_Ehdr) + segments_.size() * sizeof(Elf32_Phdr);
  const auto addScn = [&](Elf32_Word name, std::uint32_t type, std::uint32_t flags,
                          std::uint32_t align, const void* bytes, std::uint64_t size,
                          std::uint64_t memorySize) -> Elf32_Shdr* {
    Elf_Scn* scn = elf_newscn(elf);
    if (scn == nullptr) {
      return nullptr;
    }
    Elf32_Shdr* sh = elf32_getshdr(scn);
    offset = utils::roundUp(offset, align);
    sh->sh_name = name;
    sh->sh_type = type;
    sh->sh_flags = flags;
    sh->sh_addralign = align;
    sh->sh_offset = static_cast<Elf32_Off>(offset);
    if (type == SHT_NOBITS) {
      sh->sh_size = static_cast<Elf32_Word>(memorySize);
      return sh;
    }
    sh->sh_size = static_cast<Elf32_Word>(size);
    // A wave's words are written into the file after libelf has laid it out.
    if (size > 0 && bytes != nullptr) {
      Elf_Data* data = elf_newdata(scn);
      if (data == nullptr) {
        return nullptr;
      }
      data->d_buf = const_cast<void*>(bytes);
      data->d_size = size;
      data->d_type = ELF_T_BYTE;
      data->d_align = 1;
      data->d_off = 0;
      data->d_version = EV_CURRENT;
    }
    offset += size;
    return sh;
  };

  if (addScn(shstrtabName, SHT_STRTAB, 0, 1, names.data(), names.size(), 0) == nullptr) {
    return false;
  }
  std::vector<Elf32_Shdr*> headers;
  waveOffsets.assign(sections_.size(), 0);
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    const Section& s = sections_[i];
    const void* bytes = s.wave ? nullptr : static_cast<const void*>(s.bytes.data());
    const std::uint64_t size = s.wave ? s.waveBytes : s.bytes.size();
    Elf32_Shdr* sh = addScn(nameOffsets[i], s.type, s.flags, s.align, bytes, size, s.memorySize);
    if (sh == nullptr) {
      return false;
    }
    sh->sh_addr = s.fixedAddress ? s.address : 0;
    waveOffsets[i] = sh->sh_offset;
    headers.push_back(sh);
  }

  for (std::size_t k = 0; k < segments_.size(); ++k) {
    const Segment& segment = segments_[k];
    Elf32_Phdr& ph = programHeaders[k];
    ph.p_type = PT_LOAD;
    ph.p_vaddr = segment.address;
    ph.p_paddr = segment.address;
    ph.p_flags = segment.flags;
    ph.p_align = segment.align;
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    bool any = false;
    for (const std::size_t index : segment.sections) {
      Elf32_Shdr* sh = headers[index];
      if (!any) {
        first = sh->sh_offset;
        any = true;
      }
      if (!sections_[index].fixedAddress) {
        sh->sh_addr = static_cast<Elf32_Addr>(segment.address + (sh->sh_offset - first));
      }
      if (sh->sh_type != SHT_NOBITS) {
        end = sh->sh_offset + sh->sh_size;
      }
    }
    ph.p_offset = static_cast<Elf32_Off>(first);
    if (segment.fileless) {
      ph.p_filesz = 0;
      ph.p_memsz = segment.memorySize;
    } else {
      ph.p_filesz = static_cast<Elf32_Word>(end > first ? end - first : 0);
      ph.p_memsz = ph.p_filesz;
    }
  }

  header->e_phoff = segments_.empty() ? 0 : sizeof(Elf32_Ehdr);
  header->e_shoff = static_cast<Elf32_Off>(utils::roundUp(offset, 4));
  header->e_shstrndx = 1;
  elf_flagelf(elf, ELF_C_SET, ELF_F_LAYOUT);
  if (programHeaders != nullptr) {
    elf_flagphdr(elf, ELF_C_SET, ELF_F_DIRTY);
  }
  return elf_update(elf, ELF_C_WRITE) >= 0;
}

namespace {

// Memory that ran out, of the process or of the in-memory file, as the allocation failure it
// is: the caller must not take it for a bad path.
void throwIfOutOfMemory(int error) {
  if (error == ENOMEM || error == ENOSPC) {
    throw std::bad_alloc();
  }
}

bool writeAll(int fd, const void* bytes, std::size_t size, std::uint64_t offset) {
  const auto* at = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t put = ::pwrite(fd, at, size, static_cast<off_t>(offset));
    if (put <= 0) {
      throwIfOutOfMemory(errno);
      return false;
    }
    at += put;
    offset += static_cast<std::uint64_t>(put);
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// Bytes of a wave encoded, or of the image read, between two questions to the cancel function.
constexpr std::size_t STEP_BYTES = 1u << 18;

}  // namespace

bool ElfWriter::writeWaves(int fd, const std::vector<std::uint64_t>& waveOffsets,
                           const std::function<bool()>& cancel) {
  std::vector<std::uint16_t> words(STEP_BYTES / sizeof(std::uint16_t));
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    const Section& section = sections_[i];
    if (!section.wave || section.wave->signal.placeholder) {
      // A placeholder's words are zeros, which the file holds where nothing was written.
      continue;
    }
    const std::uint64_t entries = section.waveBytes / sizeof(std::uint16_t);
    for (std::uint64_t done = 0; done < entries; done += words.size()) {
      if (cancel && cancel()) {
        return false;
      }
      const auto count =
          static_cast<std::size_t>(std::min<std::uint64_t>(words.size(), entries - done));
      encodeEntries(section.wave->signal, section.format, done, count, words.data());
      if (!writeAll(fd, words.data(), count * sizeof(std::uint16_t),
                    waveOffsets[i] + done * sizeof(std::uint16_t))) {
        return false;
      }
    }
  }
  return true;
}

int ElfWriter::buildInMemory(const std::function<bool()>& cancel) {
  const int fd = ::memfd_create("elf-image", MFD_CLOEXEC);
  if (fd < 0) {
    throwIfOutOfMemory(errno);
    return -1;
  }
  FdGuard guard{fd};
  std::vector<std::uint64_t> waveOffsets;
  errno = 0;
  if (!build(fd, waveOffsets)) {
    throwIfOutOfMemory(errno);
    return -1;
  }
  if (!writeWaves(fd, waveOffsets, cancel)) {
    return -1;
  }
  guard.fd = -1;
  return fd;
}

namespace {

// Appends the whole in-memory file to `out` from its start, asking `cancel` between steps. The
// bytes are appended as they are read, so that no page of `out` is written twice. The file is
// read once.
bool readAll(int fd, std::string& out, std::size_t size, const std::function<bool()>& cancel) {
  std::vector<char> step(STEP_BYTES);
  std::size_t done = 0;
  while (done < size) {
    if (cancel && cancel()) {
      return false;
    }
    const ssize_t got =
        ::pread(fd, step.data(), std::min(STEP_BYTES, size - done), static_cast<off_t>(done));
    if (got <= 0) {
      return false;
    }
    out.append(step.data(), static_cast<std::size_t>(got));
    // The file lets go of what it handed over: the image is not held twice, and the file's
    // memory is given back a step at a time instead of all at once when it is closed.
    ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(done), got);
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

bool ElfWriter::writeFile(std::ostream& stream) {
  if (!stream) {
    return false;
  }
  std::string image;
  if (!writeImage(image)) {
    return false;
  }
  stream.write(image.data(), static_cast<std::streamsize>(image.size()));
  stream.flush();
  return static_cast<bool>(stream);
}

bool ElfWriter::writeImage(std::string& image, std::size_t spare,
                           const std::function<bool()>& cancel) {
  if (cancel && cancel()) {
    return false;
  }
  FdGuard fd{buildInMemory(cancel)};
  if (fd.fd < 0 || (cancel && cancel())) {
    return false;
  }
  const off_t size = ::lseek(fd.fd, 0, SEEK_END);
  if (size < 0) {
    return false;
  }
  sections_.clear();
  segments_.clear();
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size) + spare);
  if (!readAll(fd.fd, bytes, static_cast<std::size_t>(size), cancel)) {
    return false;
  }
  image = std::move(bytes);
  return true;
}

bool ElfWriter::writeFile(const std::string& path) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  return writeFile(stream);
}

}  // namespace vornak

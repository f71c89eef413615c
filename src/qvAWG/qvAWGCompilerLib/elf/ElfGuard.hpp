#pragma once

#include <libelf.h>

namespace vornak {

// Ends a libelf descriptor when the scope that opened it is left, on every path.
struct ElfGuard {
  Elf* elf;
  ~ElfGuard() {
    if (elf != nullptr) {
      elf_end(elf);
    }
  }
};

}  // namespace vornak

/*
 * Maps a 64-bit ELF file read-only and collects the names its dynamic symbol sections define; a
 * file that can't be opened or mapped gives an empty set.
 */
#include "tests/support/dynamic_symbols.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testing_support {

std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
  std::set<std::string> names;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return names;
  struct stat info {};
  fstat(fd, &info);
  void* map = mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping stays valid after the descriptor is closed.
  close(fd);
  if (map == MAP_FAILED) return names;
  const auto* base = static_cast<const unsigned char*>(map);
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(base);
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(base + header->e_shoff);
  for (int i = 0; i < header->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM) continue;
    const auto* symbols = reinterpret_cast<const Elf64_Sym*>(base + sections[i].sh_offset);
    // sh_link gives the section holding this table's strings.
    const char* strings = reinterpret_cast<const char*>(base + sections[sections[i].sh_link].sh_offset);
    // The entry count is the section size over the symbol size.
    for (size_t s = 0; s < sections[i].sh_size / sizeof(Elf64_Sym); ++s) {
      const int type = ELF64_ST_TYPE(symbols[s].st_info);
      // Undefined entries are imports, and entry 0 has no name, so both are skipped.
      if (symbols[s].st_shndx == SHN_UNDEF || symbols[s].st_name == 0) continue;
      if (type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE && type != STT_GNU_IFUNC) continue;
      names.insert(strings + symbols[s].st_name);
    }
  }
  munmap(map, size_t(info.st_size));
  return names;
}

}  // namespace testing_support

/*
 * Decides from the raw bytes alone whether an image can be mapped, returning the first reason
 * against it. The checks run from the identification bytes to the full header, then the program
 * header table, then the segments, and each one establishes what the next relies on, so their
 * order matters. Nothing is loaded or changed.
 */
#include "coderuntime/elf_check.h"

#include <elf.h>

#include <bit>
#include <cstring>

#include <fmt/format.h>

namespace tn::code {
namespace {

#if defined(__x86_64__)
constexpr std::uint16_t ThisMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t ThisMachine = EM_AARCH64;
#elif defined(__arm__)
constexpr std::uint16_t ThisMachine = EM_ARM;
#elif defined(__i386__)
constexpr std::uint16_t ThisMachine = EM_386;
#else
#error "unknown machine: add its ELF machine number"
#endif

constexpr unsigned char ThisClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char ThisByteOrder =
    std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

using Ehdr = std::conditional_t<sizeof(void*) == 8, Elf64_Ehdr, Elf32_Ehdr>;
using Phdr = std::conditional_t<sizeof(void*) == 8, Elf64_Phdr, Elf32_Phdr>;

// Copies the value out because the span may not be aligned for T. There is no bounds check here:
// the caller must have shown that offset + sizeof(T) lies inside bytes.
template <typename T>
T ReadAt(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// offset + size <= limit without overflow.
bool Fits(std::uint64_t offset, std::uint64_t size, std::uint64_t limit) {
  // With offset 100, size 2^64 - 1 and limit 200, a plain sum would wrap to 99 and pass; here size
  // is compared with the 100 bytes left and refused.
  return offset <= limit && size <= limit - offset;
}

}  // namespace

std::optional<std::string> CheckSharedObject(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return "Assembly bytes are empty";
  // The length test comes first so that the signature comparison and the class and byte order
  // lookups below stay inside the bytes.
  if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) {
    return "Assembly bytes are not a shared object (no ELF signature)";
  }
  // Class and byte order are settled before the header is read, because they determine its field
  // widths and how its numbers are stored.
  if (bytes[EI_CLASS] != ThisClass) {
    return fmt::format("Assembly is a {}-bit shared object; this machine needs {}-bit",
                       bytes[EI_CLASS] == ELFCLASS64 ? 64 : 32, sizeof(void*) * 8);
  }
  if (bytes[EI_DATA] != ThisByteOrder) {
    return "Assembly shared object has the wrong byte order for this machine";
  }
  if (bytes.size() < sizeof(Ehdr)) return "Assembly shared object is truncated (ELF header)";
  const auto header = ReadAt<Ehdr>(bytes, 0);
  if (header.e_machine != ThisMachine) {
    return fmt::format(
        "Assembly is a shared object for another machine (ELF machine {}, this "
        "machine {})",
        header.e_machine, ThisMachine);
  }
  if (header.e_type != ET_DYN) {
    return fmt::format("Assembly is an ELF file but not a shared object (ELF type {})",
                       header.e_type);
  }
  // The entry size must match exactly, as the loop below steps by sizeof(Phdr). Once the table
  // fits, every read in that loop is in bounds.
  if (header.e_phentsize != sizeof(Phdr) || header.e_phnum == 0 ||
      !Fits(header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(Phdr), bytes.size())) {
    return "Assembly shared object is truncated or damaged (program headers)";
  }
  for (std::uint16_t i = 0; i < header.e_phnum; ++i) {
    const auto segment = ReadAt<Phdr>(bytes, header.e_phoff + std::uint64_t{i} * sizeof(Phdr));
    // Only the bytes stored in the file count; a larger size in memory is zero-filled by the
    // loader. A segment at offset 4096 with 8192 bytes needs 12288, so an image of 10000 is
    // refused.
    if (segment.p_type == PT_LOAD && !Fits(segment.p_offset, segment.p_filesz, bytes.size())) {
      return fmt::format(
          "Assembly shared object is truncated: segment {} needs {} bytes, the image has {}", i,
          segment.p_offset + segment.p_filesz, bytes.size());
    }
  }
  return std::nullopt;
}

}  // namespace tn::code

#include "coderuntime/elf_check.h"

#include <elf.h>

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "tests/coderuntime/test_support.h"

namespace tn::code {
namespace {

// Returns the largest file end of the PT_LOAD segments: segments at 0 with 100 bytes and at 300
// with 50 give 350.
size_t LoadableEnd(const std::vector<std::uint8_t>& image) {
  Elf64_Ehdr header;
  std::memcpy(&header, image.data(), sizeof(header));
  size_t end = 0;
  for (size_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    std::memcpy(&segment, image.data() + header.e_phoff + i * sizeof(segment), sizeof(segment));
    if (segment.p_type == PT_LOAD) end = std::max<size_t>(end, segment.p_offset + segment.p_filesz);
  }
  return end;
}

// Every cut that loses part of a loadable segment is refused before the loader sees it;
// the whole image and any cut of what lies after the segments are accepted.
TEST(ElfCheckTest, RefusesEveryCutShortOfTheLoadableSegments) {
  const auto image = tn::test::ReadFileBytes(tn::test::TestAssembly("tn_test_assembly_alpha"));
  const size_t end = LoadableEnd(image);
  ASSERT_GT(end, sizeof(Elf64_Ehdr));
  ASSERT_LE(end, image.size());
  for (size_t size = 0; size < end; size += 61) {
    const std::span<const std::uint8_t> cut(image.data(), size);
    EXPECT_TRUE(CheckSharedObject(cut).has_value()) << "accepted " << size << " of " << end;
  }
  EXPECT_TRUE(CheckSharedObject({image.data(), end - 1}).has_value());
  EXPECT_FALSE(CheckSharedObject({image.data(), end}).has_value());
  EXPECT_FALSE(CheckSharedObject(image).has_value());
}

TEST(ElfCheckTest, RefusesProgramHeadersPointingOutsideTheImage) {
  auto image = tn::test::ReadFileBytes(tn::test::TestAssembly("tn_test_assembly_alpha"));
  Elf64_Ehdr header;
  std::memcpy(&header, image.data(), sizeof(header));
  for (const std::uint64_t offset : {std::uint64_t{image.size()}, ~std::uint64_t{0} - 8}) {
    auto damaged = image;
    header.e_phoff = offset;
    std::memcpy(damaged.data(), &header, sizeof(header));
    const auto why = CheckSharedObject(damaged);
    ASSERT_TRUE(why.has_value()) << offset;
    EXPECT_NE(why->find("program headers"), std::string::npos) << *why;
  }
}

}  // namespace
}  // namespace tn::code

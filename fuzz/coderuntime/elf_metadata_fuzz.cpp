// Bytes a package names as an assembly or a metadata blob: the shared-object check and
// the blob reader take anything without crashing (nothing here is ever loaded as code),
// and a blob that reads writes back to the same bytes' meaning.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "coderuntime/elf_check.h"
#include "coderuntime/metadata_blob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)tn::code::CheckSharedObject(bytes);
  const tn::code::MetadataReadResult read = tn::code::ReadMetadataBlob(bytes);
  if (read.status == tn::code::MetadataReadStatus::Ok) {
    const std::string written = tn::code::WriteMetadataBlob(read.blob);
    const auto* p = reinterpret_cast<const std::uint8_t*>(written.data());
    const tn::code::MetadataReadResult again =
        tn::code::ReadMetadataBlob(std::span<const std::uint8_t>(p, written.size()));
    if (again.status != tn::code::MetadataReadStatus::Ok ||
        again.blob.assembly != read.blob.assembly || again.blob.entries != read.blob.entries)
      __builtin_trap();
  }
  return 0;
}

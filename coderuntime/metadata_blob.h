#pragma once
// Supplementary metadata blob: the interface of one of the module's own assemblies as
// hot-update content was built against it. Text, one record a line:
//
//   tn-metadata 1
//   assembly Tovana.Engine
//   entry tn.engine.Component        (sorted, unique; printable ASCII, no spaces)
//   ...
//   digest <SHA-256 of every byte before this line, lower-case hex>
//
// The digest catches a damaged blob; the entries are what the running module is
// checked against.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tn::code {

inline constexpr int MetadataFormatVersion = 1;

struct MetadataBlob {
  std::string assembly;
  std::vector<std::string> entries;  // sorted, unique
};

enum class MetadataReadStatus { Ok, Damaged, UnsupportedVersion };

struct MetadataReadResult {
  MetadataReadStatus status = MetadataReadStatus::Damaged;
  MetadataBlob blob;
  std::string error;  // what is wrong, when status is not Ok
};

// Sorts and de-duplicates the entries. Throws std::invalid_argument for a name that
// cannot be written (empty, a space or control character, too long).
std::string WriteMetadataBlob(const MetadataBlob& blob);
MetadataReadResult ReadMetadataBlob(std::span<const std::uint8_t> bytes);

}  // namespace tn::code

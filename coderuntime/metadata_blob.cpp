/*
 * Writes an assembly's interface as a line-based text blob and reads it back with strict checks.
 * Both directions share the line prefixes, the name rule and the hash, so a change to one of these
 * changes the format for both. The reader consumes the text from the front, one line at a time,
 * and stops at the first problem. Bad content comes back as a status with a message, whereas the
 * writer throws.
 */
#include "coderuntime/metadata_blob.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

namespace tn::code {
namespace {

constexpr size_t MaxBlobBytes = 4 << 20;
constexpr size_t MaxNameBytes = 512;
constexpr std::string_view Magic = "tn-metadata ";
constexpr std::string_view AssemblyKey = "assembly ";
constexpr std::string_view EntryKey = "entry ";
constexpr std::string_view DigestKey = "digest ";

bool IsWritableName(std::string_view name) {
  if (name.empty() || name.size() > MaxNameBytes) return false;
  // Refusing control characters keeps a newline out of a name, which would otherwise split one
  // record into two lines. Bytes from 0x80 up fail whether char is signed (negative, so below the
  // space) or unsigned (above 0x7f).
  return std::ranges::all_of(name, [](char c) { return c > ' ' && c < 0x7f; });
}

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  std::string hex;
  hex.reserve(size_t{length} * 2);
  // Two digits for each byte, so 10 becomes "0a" and the 32 bytes of a SHA-256 give 64 characters.
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Splits off the next line (without its '\n'); false at the end or for a last line
// without its newline.
bool NextLine(std::string_view& rest, std::string_view& line) {
  // For "a\nb" the first call yields "a" and leaves "b"; the second returns false and changes
  // neither view.
  const size_t end = rest.find('\n');
  if (end == std::string_view::npos) return false;
  line = rest.substr(0, end);
  rest.remove_prefix(end + 1);
  return true;
}

// Starts from a fresh result, so entries read before the problem do not reach the caller.
MetadataReadResult Fail(MetadataReadStatus status, std::string error) {
  MetadataReadResult result;
  result.status = status;
  result.error = std::move(error);
  return result;
}

}  // namespace

std::string WriteMetadataBlob(const MetadataBlob& blob) {
  if (!IsWritableName(blob.assembly)) {
    throw std::invalid_argument(fmt::format("bad assembly name '{}'", blob.assembly));
  }
  std::vector<std::string> entries = blob.entries;
  // Sorting has to come first, since std::unique drops only equal neighbours.
  std::ranges::sort(entries);
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  std::string text =
      fmt::format("{}{}\n{}{}\n", Magic, MetadataFormatVersion, AssemblyKey, blob.assembly);
  for (const std::string& entry : entries) {
    if (!IsWritableName(entry)) throw std::invalid_argument(fmt::format("bad entry '{}'", entry));
    text.append(EntryKey).append(entry).push_back('\n');
  }
  // Hashed before the digest line is appended, so the digest covers exactly the bytes in front of
  // that line.
  const std::string digest = Sha256Hex(text);
  text.append(DigestKey).append(digest).push_back('\n');
  return text;
}

MetadataReadResult ReadMetadataBlob(std::span<const std::uint8_t> bytes) {
  using enum MetadataReadStatus;
  if (bytes.empty()) return Fail(Damaged, "metadata is empty");
  if (bytes.size() > MaxBlobBytes) return Fail(Damaged, "metadata is larger than 4 MiB");
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string_view rest = text;
  std::string_view line;

  if (!NextLine(rest, line) || !line.starts_with(Magic)) {
    return Fail(Damaged, "not a metadata blob (no tn-metadata header)");
  }
  // Compared as text, so "01" does not pass for 1. The version is tested before the digest, so a
  // blob in another format is reported as unsupported and not as damaged.
  if (line.substr(Magic.size()) != std::to_string(MetadataFormatVersion)) {
    return Fail(UnsupportedVersion,
                fmt::format("metadata format version '{}' is not supported (this module reads {})",
                            line.substr(Magic.size()), MetadataFormatVersion));
  }
  MetadataReadResult result;
  if (!NextLine(rest, line) || !line.starts_with(AssemblyKey) ||
      !IsWritableName(line.substr(AssemblyKey.size()))) {
    return Fail(Damaged, "metadata names no assembly");
  }
  result.blob.assembly = line.substr(AssemblyKey.size());

  while (true) {
    // Has to be taken before NextLine shortens rest. With 100 bytes of text and 70 left, the line
    // starts at 30 and the digest is computed over bytes 0 to 29.
    const size_t lineStart = text.size() - rest.size();
    if (!NextLine(rest, line)) return Fail(Damaged, "metadata is truncated (no digest)");
    if (line.starts_with(DigestKey)) {
      if (!rest.empty()) return Fail(Damaged, "metadata has data after its digest");
      if (line.substr(DigestKey.size()) != Sha256Hex(text.substr(0, lineStart))) {
        return Fail(Damaged, "metadata digest does not match its content");
      }
      break;
    }
    const std::string_view entry = line.starts_with(EntryKey) ? line.substr(EntryKey.size()) : "";
    if (!IsWritableName(entry)) return Fail(Damaged, "metadata has a malformed line");
    // One strict comparison covers both order and uniqueness: after "b", both "a" and a second "b"
    // are refused. The set difference in the interpreter relies on this order.
    if (!result.blob.entries.empty() && !(result.blob.entries.back() < entry)) {
      return Fail(Damaged, "metadata entries are not sorted and unique");
    }
    result.blob.entries.emplace_back(entry);
  }
  result.status = Ok;
  return result;
}

}  // namespace tn::code

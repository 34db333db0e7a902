#pragma once
// Hashing and signatures over OpenSSL libcrypto: streaming SHA-256 (hardware
// accelerated where the CPU has it) and Ed25519 keys, signing and verification; and the
// fast load-time checksum (XXH3, 64 bits) that a verified file's record keeps, so every
// load can tell that the bytes are still those that were hashed.
//
//   Sha256 h; h.Update(bytes); std::string hex = h.FinishHex();
//   std::string hex = Sha256File(path, files);          // throws AssetError
//   FileDigest d = DigestFile(path, files);             // both in one read
//   bool same = Checksum64(bytes) == d.checksum;
//   Ed25519PublicKey key = Ed25519PublicKey::FromPemText(pem);
//   bool ok = key.Verify(message, signature64);
//
// Thread safety: separate objects may be used on separate threads; a key may be shared
// for Verify.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file_system.h"

namespace tn::assets {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(const void* data, size_t size);
  void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
  std::array<uint8_t, 32> Finish();
  std::string FinishHex();

 private:
  struct State;
  std::unique_ptr<State> m_State;
};

std::string Sha256Hex(std::string_view bytes);
// Hashes a file in large chunks; throws AssetError naming the file on a read failure.
// bytesRead (optional) receives the number of bytes hashed.
std::string Sha256File(const std::filesystem::path& path, engine::FileSystem& files,
                       uint64_t* bytesRead = nullptr);

// XXH3 of bytes: not cryptographic, but it runs at memory speed, so a whole bundle can be
// checked at every load for what storage changed under its unchanged size and time.
uint64_t Checksum64(std::string_view bytes);
// "0123456789abcdef" form of a checksum (16 digits), and back (false when not that form).
std::string ChecksumHex(uint64_t checksum);
bool ChecksumFromHex(std::string_view hex, uint64_t& checksum);

struct FileDigest {
  std::string sha256;     // hex
  uint64_t checksum = 0;  // Checksum64 of the same bytes
};
// Both digests of a file in one read; throws AssetError as Sha256File does.
FileDigest DigestFile(const std::filesystem::path& path, engine::FileSystem& files,
                      uint64_t* bytesRead = nullptr);

std::string ToHex(const uint8_t* data, size_t size);
// False on odd length or a non-hex digit.
bool FromHex(std::string_view hex, std::string& out);

class Ed25519PublicKey {
 public:
  Ed25519PublicKey();
  ~Ed25519PublicKey();
  Ed25519PublicKey(Ed25519PublicKey&&) noexcept;
  Ed25519PublicKey& operator=(Ed25519PublicKey&&) noexcept;
  // PEM "PUBLIC KEY" text; throws AssetError when it is not an Ed25519 public key.
  static Ed25519PublicKey FromPemText(std::string_view pem);
  // Text starting with "-----BEGIN" is PEM; anything else is the path of a PEM file.
  static Ed25519PublicKey FromPemTextOrFile(std::string_view pemOrPath, engine::FileSystem& files);
  bool valid() const;
  // False for a wrong signature, a signature of the wrong length or an invalid key.
  bool Verify(std::string_view message, std::string_view signature) const;

 private:
  friend class Ed25519PrivateKey;
  struct Impl;
  std::unique_ptr<Impl> m_Impl;
};

// The keys manifests may be signed with: every PEM public key of one text, in order. A
// content team rotates its key by shipping an app that trusts the old key and the new
// one, then signing with the new one; a manifest verifies when any of them signed it.
//
//   TrustedKeys keys = TrustedKeys::FromPemTextOrFile("/app/package_keys.pem", files);
//   bool ok = keys.Verify(manifestText, signature64);
class TrustedKeys {
 public:
  TrustedKeys() = default;
  explicit TrustedKeys(Ed25519PublicKey key);
  // Every "-----BEGIN" block of pem is one key; text around the blocks is ignored. Throws
  // AssetError when there is no key, or naming the position of the first block that is not
  // an Ed25519 public key ("key 2 of 3: ...").
  static TrustedKeys FromPemText(std::string_view pem);
  // Text starting with "-----BEGIN" is PEM; anything else is the path of a PEM file.
  static TrustedKeys FromPemTextOrFile(std::string_view pemOrPath, engine::FileSystem& files);
  size_t size() const { return m_Keys.size(); }
  // True when any of the keys made signature over message.
  bool Verify(std::string_view message, std::string_view signature) const;

 private:
  std::vector<Ed25519PublicKey> m_Keys;
};

class Ed25519PrivateKey {
 public:
  Ed25519PrivateKey();
  ~Ed25519PrivateKey();
  Ed25519PrivateKey(Ed25519PrivateKey&&) noexcept;
  Ed25519PrivateKey& operator=(Ed25519PrivateKey&&) noexcept;
  static Ed25519PrivateKey Generate();
  static Ed25519PrivateKey FromPemText(std::string_view pem);
  std::string ToPem() const;         // PKCS#8 "PRIVATE KEY"
  std::string PublicKeyPem() const;  // "PUBLIC KEY"
  Ed25519PublicKey PublicKey() const;
  // The 64-byte signature.
  std::string Sign(std::string_view message) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_Impl;
};

}  // namespace tn::assets

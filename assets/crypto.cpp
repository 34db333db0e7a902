/*
 * Wraps OpenSSL's EVP interface for SHA-256 and Ed25519, and xxHash for the 64-bit checksum. File
 * digests pass each chunk read straight into the hash states, so a file is never held whole. A
 * public key given as text or as a path is first turned into PEM text, split into blocks when
 * several keys are wanted, and then decoded by Ed25519PublicKey::FromPemText. Unreadable keys and
 * failed signing throw AssetError, while verification only answers true or false.
 */
#include "assets/crypto.h"

#include <array>
#include <cstring>
#include <optional>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <xxhash.h>
#if defined(__x86_64__)
// The library picks AVX2 or AVX-512 at run time here: two to three times the speed of
// its portable SSE2 build, which is what makes a checksum of every load nearly free.
#include <xxh_x86dispatch.h>
// Both branches define the same two names, and XXH3 gives the same value whichever instruction set
// runs, so a checksum recorded on one machine can be compared on another.
#define TN_XXH3_64(data, size) XXH3_64bits_dispatch(data, size)
#define TN_XXH3_64_UPDATE(state, data, size) XXH3_64bits_update_dispatch(state, data, size)
#else
#define TN_XXH3_64(data, size) XXH3_64bits(data, size)
#define TN_XXH3_64_UPDATE(state, data, size) XXH3_64bits_update(state, data, size)
#endif

#include "assets/asset_error.h"
#include "assets/file_util.h"
#include "assets/limits.h"

namespace tn::assets {

// Defined here rather than in the header, so that code including the header needs no OpenSSL
// headers.
struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : m_State(std::make_unique<State>()) {
  m_State->ctx = EVP_MD_CTX_new();
  if (!m_State->ctx || EVP_DigestInit_ex(m_State->ctx, EVP_sha256(), nullptr) != 1) {
    throw AssetError("SHA-256 is not available");
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(m_State->ctx); }

// An empty view may carry a null pointer, and zero bytes do not change a digest, so OpenSSL is not
// called for them.
void Sha256::Update(const void* data, size_t size) {
  if (size) EVP_DigestUpdate(m_State->ctx, data, size);
}

std::array<uint8_t, 32> Sha256::Finish() {
  std::array<uint8_t, 32> out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(m_State->ctx, out.data(), &len);
  // A finalised context takes no more data until it is initialised again. This makes the object
  // ready for a new message; calling Finish twice in a row gives the digest of the empty message
  // the second time.
  EVP_DigestInit_ex(m_State->ctx, EVP_sha256(), nullptr);
  return out;
}

std::string Sha256::FinishHex() {
  const auto digest = Finish();
  return ToHex(digest.data(), digest.size());
}

std::string Sha256Hex(std::string_view bytes) {
  Sha256 h;
  h.Update(bytes);
  return h.FinishHex();
}

std::string Sha256File(const std::filesystem::path& path, engine::FileSystem& files,
                       uint64_t* bytesRead) {
  Sha256 h;
  const uint64_t total = ReadFileChunks(
      path, [&](std::string_view chunk) { h.Update(chunk); }, files);
  // Reached only once the whole file has been read; when the read throws, the caller's count keeps
  // its old value.
  if (bytesRead) *bytesRead = total;
  return h.FinishHex();
}

uint64_t Checksum64(std::string_view bytes) { return TN_XXH3_64(bytes.data(), bytes.size()); }

std::string ChecksumHex(uint64_t checksum) {
  uint8_t big[8];
  // Highest byte first, so the text reads like the number, with its leading zeros: a checksum of 1
  // becomes "0000000000000001".
  for (int i = 0; i < 8; ++i) big[i] = static_cast<uint8_t>(checksum >> (56 - 8 * i));
  return ToHex(big, sizeof big);
}

// Leaves checksum untouched when it returns false. Upper-case digits are accepted too, since
// FromHex takes them.
bool ChecksumFromHex(std::string_view hex, uint64_t& checksum) {
  std::string bytes;
  if (hex.size() != 16 || !FromHex(hex, bytes)) return false;
  checksum = 0;
  // The cast to uint8_t keeps a byte of 0x80 or more from being sign-extended over the bytes
  // already shifted in.
  for (const char c : bytes) checksum = (checksum << 8) | static_cast<uint8_t>(c);
  return true;
}

namespace {
// Owns one XXH3 state and frees it on every way out of a scope, exceptions included. Copying is
// deleted because two owners would free the same state.
struct Xxh3State {
  Xxh3State() : state(XXH3_createState()) {
    if (!state || XXH3_64bits_reset(state) != XXH_OK) throw AssetError("XXH3 is not available");
  }
  ~Xxh3State() { XXH3_freeState(state); }
  Xxh3State(const Xxh3State&) = delete;
  Xxh3State& operator=(const Xxh3State&) = delete;
  XXH3_state_t* state;
};
}  // namespace

// Both hashes see the same chunks of one read, so the two digests describe the same bytes even if
// the file changes afterwards. XXH3 fed in pieces gives the value of one call over the whole, so
// the result can be compared with Checksum64 however the chunks fall.
FileDigest DigestFile(const std::filesystem::path& path, engine::FileSystem& files,
                      uint64_t* bytesRead) {
  Sha256 h;
  Xxh3State x;
  const uint64_t total = ReadFileChunks(
      path,
      [&](std::string_view chunk) {
        h.Update(chunk);
        TN_XXH3_64_UPDATE(x.state, chunk.data(), chunk.size());
      },
      files);
  if (bytesRead) *bytesRead = total;
  return FileDigest{h.FinishHex(), XXH3_64bits_digest(x.state)};
}

// Two lower-case digits a byte, high half first: 0x2a gives '2' from the shift and 'a' from the
// mask.
std::string ToHex(const uint8_t* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0xf];
  }
  return out;
}

// Use out only when this returns true. An odd length leaves it as it was, but a bad digit leaves
// the bytes decoded before it: "41zz" returns false with "A" in out.
bool FromHex(std::string_view hex, std::string& out) {
  if (hex.size() % 2) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out.clear();
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]);
    const int lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

namespace {
struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// The raw key of the form keys are written in: a "PUBLIC KEY" block holding an Ed25519
// SubjectPublicKeyInfo (a fixed 12-byte header, then the 32-byte key). Nothing for any
// other text, which the general decoder reads: it looks through every decoder the library
// offers, a third of a millisecond a key, and a launch reads the key twice.
std::optional<std::array<unsigned char, 32>> PlainEd25519PublicKey(std::string_view pem) {
  constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----";
  constexpr std::string_view kEnd = "-----END PUBLIC KEY-----";
  constexpr unsigned char kHeader[12] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                         0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
  if (!pem.starts_with(kBegin)) return std::nullopt;
  const size_t end = pem.find(kEnd, kBegin.size());
  if (end == std::string_view::npos) return std::nullopt;
  // 44 bytes are 60 base64 characters, the last one padding.
  char base64[60];
  size_t n = 0;
  for (const char c : pem.substr(kBegin.size(), end - kBegin.size())) {
    // Line breaks and blanks are dropped, so the key is recognised however its base64 is wrapped.
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
    if (n == sizeof base64) return std::nullopt;
    base64[n++] = c;
  }
  // Exactly one padding character is wanted: 60 characters make 45 bytes, less one for the
  // padding, which is the 12-byte header and the 32-byte key. Two would mean 43 bytes.
  if (n != sizeof base64 || base64[59] != '=' || base64[58] == '=') return std::nullopt;
  unsigned char der[45];
  // EVP_DecodeBlock counts the padding as an output byte, so it returns 45 for 44 bytes of data.
  // The spare last byte is never copied into the key.
  if (EVP_DecodeBlock(der, reinterpret_cast<const unsigned char*>(base64), sizeof base64) != 45 ||
      std::memcmp(der, kHeader, sizeof kHeader) != 0) {
    return std::nullopt;
  }
  std::array<unsigned char, 32> key{};
  std::memcpy(key.data(), der + sizeof kHeader, key.size());
  return key;
}

// The BIO reads text in place without copying it, so text must outlive the BIO.
BioPtr MemoryBio(std::string_view text) {
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) throw AssetError("out of memory reading a key");
  return bio;
}

// The pointer leads into the BIO's own buffer, which has no terminator to rely on, so the bytes
// are copied by length before the BIO is freed.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}
}  // namespace

struct Ed25519PublicKey::Impl {
  EVP_PKEY* key = nullptr;
  ~Impl() { EVP_PKEY_free(key); }
};

// The special members are defaulted here because unique_ptr needs the complete Impl to destroy it.
// A key that is default-built or moved from has no Impl, and valid() is false for it.
Ed25519PublicKey::Ed25519PublicKey() = default;
Ed25519PublicKey::~Ed25519PublicKey() = default;
Ed25519PublicKey::Ed25519PublicKey(Ed25519PublicKey&&) noexcept = default;
Ed25519PublicKey& Ed25519PublicKey::operator=(Ed25519PublicKey&&) noexcept = default;

Ed25519PublicKey Ed25519PublicKey::FromPemText(std::string_view pem) {
  EVP_PKEY* key = nullptr;
  if (const auto raw = PlainEd25519PublicKey(pem)) {
    key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw->data(), raw->size());
  } else {
    BioPtr bio = MemoryBio(pem);
    key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  }
  if (!key) throw AssetError("the manifest public key is not a PEM public key");
  Ed25519PublicKey out;
  out.m_Impl = std::make_unique<Impl>();
  // Ownership passes to out before the type check, so the throw below frees the key.
  out.m_Impl->key = key;
  // The general decoder accepts other key types, RSA for one, so the type still has to be checked.
  if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
    throw AssetError("the manifest public key is not an Ed25519 key");
  }
  return out;
}

namespace {
// The PEM text itself, or the text of the file pemOrPath names.
std::string KeyText(std::string_view pemOrPath, engine::FileSystem& files) {
  const size_t first = pemOrPath.find_first_not_of(" \t\r\n");
  // With nothing but whitespace, first is npos, and substr would throw for it; starting at the
  // size gives an empty view instead.
  const std::string_view trimmed =
      pemOrPath.substr(first == std::string_view::npos ? pemOrPath.size() : first);
  if (trimmed.substr(0, 10) == "-----BEGIN") return std::string(trimmed);
  if (pemOrPath.empty()) throw AssetError("no manifest public key was given");
  try {
    // The path is used as given, untrimmed; leading whitespace is dropped only from PEM text.
    return ReadWholeFile(std::filesystem::path(std::string(pemOrPath)), kMaxKeyFileBytes, files);
  } catch (const AssetError& e) {
    throw AssetError(std::string("manifest public key: ") + e.what());
  }
}

// The "-----BEGIN ... -----END ...-----" blocks of text, in order (an unterminated block
// runs to the end, where the key reader refuses it).
std::vector<std::string_view> PemBlocks(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kEnd = "-----END ";
  std::vector<std::string_view> blocks;
  size_t at = text.find(kBegin);
  while (at != std::string_view::npos) {
    size_t end = text.find(kEnd, at + kBegin.size());
    // The search for the closing dashes starts after "-----END ", so it cannot match the dashes
    // that open the END line. The 5 added below takes the closing dashes into the block.
    if (end != std::string_view::npos) end = text.find("-----", end + kEnd.size());
    end = end == std::string_view::npos ? text.size() : end + 5;
    blocks.push_back(text.substr(at, end - at));
    // After an unterminated block end is the text's size, so this finds nothing and the loop
    // stops.
    at = text.find(kBegin, end);
  }
  return blocks;
}
}  // namespace

Ed25519PublicKey Ed25519PublicKey::FromPemTextOrFile(std::string_view pemOrPath,
                                                     engine::FileSystem& files) {
  return FromPemText(KeyText(pemOrPath, files));
}

TrustedKeys::TrustedKeys(Ed25519PublicKey key) { m_Keys.push_back(std::move(key)); }

TrustedKeys TrustedKeys::FromPemText(std::string_view pem) {
  const std::vector<std::string_view> blocks = PemBlocks(pem);
  TrustedKeys keys;
  // One key (or text with no block at all) reads as it always did, words around it too.
  if (blocks.size() <= 1) {
    keys.m_Keys.push_back(Ed25519PublicKey::FromPemText(pem));
    return keys;
  }
  // All or nothing: one bad block throws, and the keys read before it are dropped with the local
  // object.
  for (size_t i = 0; i < blocks.size(); ++i) {
    try {
      keys.m_Keys.push_back(Ed25519PublicKey::FromPemText(blocks[i]));
    } catch (const AssetError& e) {
      throw AssetError("key " + std::to_string(i + 1) + " of " + std::to_string(blocks.size()) +
                       ": " + e.what());
    }
  }
  return keys;
}

TrustedKeys TrustedKeys::FromPemTextOrFile(std::string_view pemOrPath, engine::FileSystem& files) {
  return FromPemText(KeyText(pemOrPath, files));
}

// Tries the keys in order and stops at the first match; with no keys the answer is false.
bool TrustedKeys::Verify(std::string_view message, std::string_view signature) const {
  for (const Ed25519PublicKey& key : m_Keys) {
    if (key.Verify(message, signature)) return true;
  }
  return false;
}

bool Ed25519PublicKey::valid() const { return m_Impl && m_Impl->key; }

bool Ed25519PublicKey::Verify(std::string_view message, std::string_view signature) const {
  if (!valid() || signature.size() != 64) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) return false;
  // No digest is named because Ed25519 does its own hashing, and it takes the message in one call
  // rather than in updates. Comparing with 1 matters: a mismatch gives 0 and an error may give a
  // negative number, which would otherwise count as true.
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, m_Impl->key) == 1 &&
            EVP_DigestVerify(
                ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

struct Ed25519PrivateKey::Impl {
  EVP_PKEY* key = nullptr;
  ~Impl() { EVP_PKEY_free(key); }
};

Ed25519PrivateKey::Ed25519PrivateKey() = default;
Ed25519PrivateKey::~Ed25519PrivateKey() = default;
Ed25519PrivateKey::Ed25519PrivateKey(Ed25519PrivateKey&&) noexcept = default;
Ed25519PrivateKey& Ed25519PrivateKey::operator=(Ed25519PrivateKey&&) noexcept = default;

Ed25519PrivateKey Ed25519PrivateKey::Generate() {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  // EVP_PKEY_CTX_free accepts null, so one failure branch serves all three calls. The generated
  // key does not depend on the context, which can be freed before the key is stored.
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) {
    EVP_PKEY_CTX_free(ctx);
    throw AssetError("Ed25519 key generation failed");
  }
  EVP_PKEY_CTX_free(ctx);
  Ed25519PrivateKey out;
  out.m_Impl = std::make_unique<Impl>();
  out.m_Impl->key = key;
  return out;
}

Ed25519PrivateKey Ed25519PrivateKey::FromPemText(std::string_view pem) {
  BioPtr bio = MemoryBio(pem);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  if (!key) throw AssetError("not a PEM private key");
  Ed25519PrivateKey out;
  out.m_Impl = std::make_unique<Impl>();
  out.m_Impl->key = key;
  if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519)
    throw AssetError("the private key is not an Ed25519 key");
  return out;
}

// The object must hold a key, from Generate or FromPemText. No cipher is passed, so the text
// contains the private key unencrypted.
std::string Ed25519PrivateKey::ToPem() const {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), m_Impl->key, nullptr, nullptr, 0, nullptr,
                                       nullptr) != 1) {
    throw AssetError("cannot write the private key");
  }
  return BioText(bio.get());
}

std::string Ed25519PrivateKey::PublicKeyPem() const {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), m_Impl->key) != 1) {
    throw AssetError("cannot write the public key");
  }
  return BioText(bio.get());
}

// Going through PEM yields a separate key object that holds only the public half and may outlive
// this one.
Ed25519PublicKey Ed25519PrivateKey::PublicKey() const {
  return Ed25519PublicKey::FromPemText(PublicKeyPem());
}

std::string Ed25519PrivateKey::Sign(std::string_view message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string sig(64, '\0');
  // Goes in as the room available in sig and comes back as the length written, which is checked
  // below along with the result.
  size_t len = sig.size();
  const bool ok =
      ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, m_Impl->key) == 1 &&
      EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok || len != 64) throw AssetError("Ed25519 signing failed");
  return sig;
}

}  // namespace tn::assets

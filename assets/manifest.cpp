/*
 * Turns the manifest's JSON text into a PackageManifest and back, and reads and writes the small
 * version and signature text files. Parse builds a Boost.JSON DOM, walks the text again for
 * repeated keys, then checks the header fields, the bundles and the assets in that order, because
 * assets refer to bundles by name and need the finished list. The first problem throws AssetError,
 * so a caller gets a complete manifest or none. Lookups by location go through an index built from
 * the asset list, which has to be rebuilt whenever that list changes. ContentDigest stands apart
 * and depends only on the entries it is given.
 */
#include "assets/manifest.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <vector>

#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>

#include "assets/asset_error.h"
#include "assets/crypto.h"
#include "assets/limits.h"
#include "assets/names.h"
#include "engine/json_null_handler.h"
#include "engine/json_writer.h"

namespace tn::assets {

namespace json = boost::json;

namespace {
// Indexed by the numeric value of AssetKind, in both directions: position 2 is "scene" because
// AssetKind::Scene is 2. A new kind needs its name at the matching position here.
constexpr std::string_view kKindNames[] = {"raw", "shaderVariants", "scene", "template"};

// Being noreturn lets the callers use what they checked without an else branch, and lets
// RequiredSize end without a return.
[[noreturn]] void Bad(const std::string& what) { throw AssetError("invalid manifest: " + what); }

// The reference points into o, so it lives only as long as the parsed document.
const json::value& Required(const json::object& o, std::string_view key, std::string_view where) {
  const json::value* v = o.if_contains(key);
  if (!v) Bad(std::string(where) + " has no \"" + std::string(key) + "\"");
  return *v;
}

// Returns a view into the DOM string. Parse copies it into a std::string wherever the value must
// outlive the document.
std::string_view RequiredString(const json::object& o, std::string_view key,
                                std::string_view where) {
  const json::value& v = Required(o, key, where);
  if (!v.is_string()) Bad(std::string(where) + " \"" + std::string(key) + "\" is not a string");
  return v.get_string();
}

// Boost.JSON stores an integer as int64 when it fits and as uint64 only above that, so both are
// accepted: 5 arrives as int64, 9223372036854775808 as uint64. -1, 1.0 and "5" are refused.
uint64_t RequiredSize(const json::object& o, std::string_view key, std::string_view where) {
  const json::value& v = Required(o, key, where);
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64() && v.get_int64() >= 0) return static_cast<uint64_t>(v.get_int64());
  Bad(std::string(where) + " \"" + std::string(key) + "\" is not a non-negative integer");
}
// Finds the first key that appears twice in one object. The DOM keeps only the last of
// two equal keys, so a signed text could otherwise be read two ways.
class DuplicateKeyFinder : public tn::json::NullHandler {
 public:
  bool on_object_begin(ec&) {
    // One key set for each object that is open, innermost last. Two bundles may therefore both
    // have a "name", while one bundle may not have it twice.
    m_Objects.emplace_back();
    return true;
  }
  bool on_object_end(std::size_t, ec&) {
    m_Objects.pop_back();
    return true;
  }
  // The parser may hand over a key in pieces, for example around an escape. The pieces collect in
  // m_Key until on_key brings the last one, so keys are compared in unescaped form.
  bool on_key_part(sv part, std::size_t, ec&) {
    m_Key.append(part.data(), part.size());
    return true;
  }
  bool on_key(sv part, std::size_t, ec& error) {
    m_Key.append(part.data(), part.size());
    // insert copies m_Key, so after a failed insert the text is still there to be moved into
    // duplicate.
    if (!m_Objects.back().insert(m_Key).second) {
      duplicate = std::move(m_Key);
      error = json::error::syntax;  // stops the parse; duplicate says why
      return false;
    }
    m_Key.clear();
    return true;
  }

  std::optional<std::string> duplicate;

 private:
  std::vector<std::unordered_set<std::string>> m_Objects;
  std::string m_Key;
};

// Called on text that parsed already, so only a duplicate key can stop it.
void RefuseDuplicateKeys(std::string_view text, const json::parse_options& options) {
  // Takes the same options as the DOM parse, so the depth limit and the accepted syntax are equal
  // in both passes.
  json::basic_parser<DuplicateKeyFinder> parser(options);
  json::error_code ec;
  // The false says that no more text follows. ec needs no check of its own, since the handler's
  // duplicate tells whether the parse was stopped.
  parser.write_some(false, text.data(), text.size(), ec);
  if (const std::optional<std::string>& key = parser.handler().duplicate) {
    Bad("key \"" + Printable(*key) + "\" appears twice in one object");
  }
}
}  // namespace

// There is no range check: kind must be one of the four enumerators.
std::string_view AssetKindName(AssetKind kind) { return kKindNames[static_cast<size_t>(kind)]; }

// Leaves kind untouched when the name is unknown. The comparison is exact, so "Scene" does not
// match "scene".
bool TryParseAssetKind(std::string_view name, AssetKind& kind) {
  for (size_t i = 0; i < std::size(kKindNames); ++i) {
    if (kKindNames[i] == name) {
      kind = static_cast<AssetKind>(i);
      return true;
    }
  }
  return false;
}

AssetKind ParseAssetKind(std::string_view name) {
  AssetKind kind{};
  if (!TryParseAssetKind(name, kind)) {
    throw AssetError("unknown asset kind \"" + Printable(name) +
                     "\" (raw, shaderVariants, scene or template)");
  }
  return kind;
}

PackageManifest PackageManifest::Parse(std::string_view text, std::string_view expectedPackage,
                                       std::string_view expectedVersion, uint64_t newestFormat) {
  json::parse_options options;
  // The deepest known nesting is 5: the root object, the bundles array, a bundle, its patches
  // array and a patch. The limit of 8 leaves some room for unknown keys, which are ignored, and
  // still bounds the recursion depth of hostile or broken text.
  options.max_depth = 8;
  json::error_code ec;
  // With the error_code argument a syntax error is returned in ec, so it can be reported as an
  // AssetError like the other failures.
  json::value root = json::parse(text, ec, {}, options);
  if (ec) Bad("not JSON (" + ec.message() + ")");
  if (!root.is_object()) Bad("not a JSON object");
  RefuseDuplicateKeys(text, options);
  const json::object& o = root.get_object();
  const uint64_t format = RequiredSize(o, "format", "the manifest");
  // Checked before the other fields, so a manifest of a later format is reported as such and not
  // as one with a strange field. With newestFormat 1, format 2 fails here and the message says the
  // module reads 1.
  if (format < kManifestFormatPlain || format > newestFormat) {
    Bad("unsupported format " + std::to_string(format) + " (this module reads " +
        (newestFormat == 1 ? std::string("1") : "1 to " + std::to_string(newestFormat)) +
        "); it needs a newer module");
  }
  PackageManifest m;
  m.format = format;
  // Optional: without the key the level stays 0, meaning none recorded. An explicit 0 is refused,
  // which is why ToJson leaves the key out for 0.
  if (const json::value* level = o.if_contains("zstdLevel")) {
    if (!level->is_int64() || level->get_int64() < 1 || level->get_int64() > 22)
      Bad("\"zstdLevel\" is not a zstd level (1 to 22)");
    m.zstdLevel = static_cast<int>(level->get_int64());
  }
  m.package = std::string(RequiredString(o, "package", "the manifest"));
  m.version = std::string(RequiredString(o, "version", "the manifest"));
  if (m.package != expectedPackage) {
    Bad("it is for package \"" + Printable(m.package) + "\", expected \"" +
        std::string(expectedPackage) + "\"");
  }
  if (m.version != expectedVersion) {
    Bad("it is for version \"" + Printable(m.version) + "\", expected \"" +
        std::string(expectedVersion) + "\"");
  }
  // Accepts the same integers as RequiredSize, but the key may be missing. Then release stays 0,
  // so an explicit 0 and a missing key read the same.
  if (const json::value* release = o.if_contains("release")) {
    if (release->is_uint64()) {
      m.release = release->get_uint64();
    } else if (release->is_int64() && release->get_int64() >= 0) {
      m.release = static_cast<uint64_t>(release->get_int64());
    } else {
      Bad("\"release\" is not a non-negative integer");
    }
  }
  if (const json::value* content = o.if_contains("content")) {
    if (!content->is_string() || !IsSha256Hex(content->get_string()))
      Bad("\"content\" is not a SHA-256 in hex");
    m.content = std::string(content->get_string());
  }
  const json::value& bundles = Required(o, "bundles", "the manifest");
  if (!bundles.is_array()) Bad("\"bundles\" is not an array");
  // Maps a bundle's name to its position in m.bundles. It finds repeated names and later resolves
  // the bundle name of each asset.
  std::unordered_map<std::string, size_t> bundleByName;
  for (const json::value& bv : bundles.get_array()) {
    if (!bv.is_object()) Bad("a bundle is not an object");
    const json::object& b = bv.get_object();
    ManifestBundle bundle;
    bundle.name = std::string(RequiredString(b, "name", "a bundle"));
    // The name has not been checked yet at this point, so the error texts quote it through
    // Printable.
    bundle.file =
        std::string(RequiredString(b, "file", "bundle \"" + Printable(bundle.name) + "\""));
    bundle.sha256 =
        std::string(RequiredString(b, "sha256", "bundle \"" + Printable(bundle.name) + "\""));
    bundle.size = RequiredSize(b, "size", "bundle \"" + Printable(bundle.name) + "\"");
    if (const json::value* code = b.if_contains("code")) {
      if (!code->is_bool())
        Bad("bundle \"" + Printable(bundle.name) + "\" \"code\" is not a boolean");
      bundle.code = code->get_bool();
    }
    if (bundle.name.empty() || !IsValidLocation(bundle.name)) Bad("a bundle has an invalid name");
    if (const json::value* patches = b.if_contains("patches")) {
      const std::string where = "bundle \"" + Printable(bundle.name) + "\" patches";
      if (!patches->is_array()) Bad(where + " is not an array");
      for (const json::value& pv : patches->get_array()) {
        if (!pv.is_object()) Bad(where + ": a patch is not an object");
        const json::object& po = pv.get_object();
        BundlePatch patch;
        patch.from = std::string(RequiredString(po, "from", where));
        patch.file = std::string(RequiredString(po, "file", where));
        patch.size = RequiredSize(po, "size", where);
        // from only has to be a well-formed hash. It names a bundle of an older version, so it
        // cannot be looked up in this manifest.
        if (!IsSha256Hex(patch.from)) Bad(where + ": \"from\" is not a SHA-256 in hex");
        if (!IsPatchFileName(patch.file))
          Bad(where + ": \"file\" is not a SHA-256 followed by .patch");
        // Only bundles a device can patch in memory get patches, and a patch is smaller.
        if (patch.size > kMaxPatchedBundleBytes)
          Bad(where + ": a patch of " + std::to_string(patch.size) + " bytes is too large");
        bundle.patches.push_back(std::move(patch));
      }
    }
    // Readers hold a bundle in memory whole: a larger one would be fetched only to fail.
    if (bundle.size > kMaxBundleBytes) {
      Bad("bundle \"" + Printable(bundle.name) + "\" is " + std::to_string(bundle.size) +
          " bytes, more than a bundle may hold (" + std::to_string(kMaxBundleBytes) + " bytes)");
    }
    if (!IsSha256Hex(bundle.sha256))
      Bad("bundle \"" + Printable(bundle.name) + "\" has an invalid sha256");
    // The file name must be exactly what the hash gives, so the two fields cannot disagree and the
    // name holds nothing but 64 hex digits and the suffix.
    if (bundle.file != BundleFileName(bundle.sha256)) {
      Bad("bundle \"" + Printable(bundle.name) + "\" file \"" + Printable(bundle.file) +
          "\" is not its sha256 followed by .bundle");
    }
    // m.bundles.size() is the position this bundle gets from the push_back below: 0 for the first,
    // 1 for the second. The emplace must come before that push_back and before the bundle is moved
    // from.
    if (!bundleByName.emplace(bundle.name, m.bundles.size()).second) {
      Bad("bundle \"" + Printable(bundle.name) + "\" is listed twice");
    }
    // Copied into each bundle so that code holding only a ManifestBundle has the level. This
    // relies on the header's zstdLevel being read before the loop.
    bundle.zstdLevel = m.zstdLevel;
    m.bundles.push_back(std::move(bundle));
  }
  const json::value& assets = Required(o, "assets", "the manifest");
  if (!assets.is_array()) Bad("\"assets\" is not an array");
  for (const json::value& av : assets.get_array()) {
    if (!av.is_object()) Bad("an asset is not an object");
    const json::object& a = av.get_object();
    ManifestAsset asset;
    asset.location = std::string(RequiredString(a, "location", "an asset"));
    if (!IsValidLocation(asset.location))
      Bad("an asset has an invalid location \"" + Printable(asset.location) + "\"");
    // The location can be quoted as it is, because IsValidLocation has just refused control
    // characters.
    const std::string where = "asset \"" + asset.location + "\"";
    if (!TryParseAssetKind(RequiredString(a, "kind", where), asset.kind))
      Bad(where + " has an unknown kind");
    const auto it = bundleByName.find(std::string(RequiredString(a, "bundle", where)));
    if (it == bundleByName.end()) Bad(where + " names a bundle that is not listed");
    // From here on the asset refers to its bundle by position, so reordering or erasing entries of
    // bundles would break the link.
    asset.bundleIndex = it->second;
    m.assets.push_back(std::move(asset));
  }
  m.RebuildIndex();
  // The index keeps one entry for each distinct location, so a smaller size reveals a repeat:
  // three assets with two distinct locations give 2 against 3.
  if (m.m_AssetIndex.size() != m.assets.size()) Bad("a location is listed twice");
  return m;
}

// Stores positions, not pointers. Call it after filling or changing assets by hand, or FindAsset
// misses new entries and may use stale positions. For equal locations emplace keeps the first.
void PackageManifest::RebuildIndex() {
  m_AssetIndex.clear();
  for (size_t i = 0; i < assets.size(); ++i) m_AssetIndex.emplace(assets[i].location, i);
}

// Optional fields are written only when they differ from their defaults, and Parse restores those
// defaults when a key is absent. Nothing is validated here, so the members must already satisfy
// what Parse demands.
std::string PackageManifest::ToJson() const {
  json::object o;
  o["format"] = format;
  if (zstdLevel != 0) o["zstdLevel"] = zstdLevel;
  o["package"] = package;
  o["version"] = version;
  if (release != 0) o["release"] = release;
  if (!content.empty()) o["content"] = content;
  json::array bs;
  for (const ManifestBundle& b : bundles) {
    json::object bo;
    bo["name"] = b.name;
    bo["file"] = b.file;
    bo["size"] = b.size;
    bo["sha256"] = b.sha256;
    if (b.code) bo["code"] = true;
    if (!b.patches.empty()) {
      json::array ps;
      for (const BundlePatch& p : b.patches)
        ps.push_back(json::object{{"from", p.from}, {"file", p.file}, {"size", p.size}});
      bo["patches"] = std::move(ps);
    }
    bs.push_back(std::move(bo));
  }
  o["bundles"] = std::move(bs);
  json::array as;
  for (const ManifestAsset& a : assets) {
    json::object ao;
    ao["location"] = a.location;
    ao["kind"] = AssetKindName(a.kind);
    // Positions do not appear in the text; the asset names its bundle. at() throws
    // std::out_of_range if bundleIndex does not fit the list.
    ao["bundle"] = bundles.at(a.bundleIndex).name;
    as.push_back(std::move(ao));
  }
  o["assets"] = std::move(as);
  return tn::json::Serialize(o);
}

// The pointer leads into assets and is valid until that vector is changed. An unknown location
// gives null.
const ManifestAsset* PackageManifest::FindAsset(std::string_view location) const {
  const auto it = m_AssetIndex.find(std::string(location));
  return it == m_AssetIndex.end() ? nullptr : &assets[it->second];
}

// A location that is missing and listed twice in required is returned twice.
std::vector<std::string> PackageManifest::MissingLocations(
    const std::vector<std::string>& required) const {
  std::vector<std::string> missing;
  for (const std::string& location : required) {
    if (FindAsset(location) == nullptr) missing.push_back(location);
  }
  return missing;
}

// A linear scan, unlike FindAsset, which uses a hash index. The result points into bundles.
const ManifestBundle* PackageManifest::FindBundleByFile(std::string_view file) const {
  for (const ManifestBundle& b : bundles) {
    if (b.file == file) return &b;
  }
  return nullptr;
}

// Takes the entries by value because it sorts them. Locations must be distinct for the result to
// be independent of input order, since std::sort does not keep the order of equal elements.
std::string ContentDigest(std::vector<ContentEntry> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const ContentEntry& a, const ContentEntry& b) { return a.location < b.location; });
  Sha256 digest;
  for (const ContentEntry& e : entries) {
    digest.Update(e.sha256);
    digest.Update(" ");
    digest.Update(AssetKindName(e.kind));
    digest.Update(" ");
    // The location comes last because it may contain spaces. The hash and the kind contain none,
    // and a valid location has no line break, so each line can be read in only one way.
    digest.Update(e.location);
    digest.Update("\n");
  }
  return digest.FinishHex();
}

// Trimming comes before the check, so "1.0.3" followed by a line break gives "1.0.3", while a
// space inside the text is still refused.
std::string ParseVersionFile(std::string_view text) {
  const std::string_view v = TrimText(text);
  if (v.empty()) throw AssetError("the version file is empty");
  if (!IsValidVersion(v))
    throw AssetError("the version file holds an invalid version \"" + Printable(v) + "\"");
  return std::string(v);
}

std::string ParseSignatureFile(std::string_view text) {
  const std::string_view hex = TrimText(text);
  std::string raw;
  // Two hex digits make one byte, so 128 digits give the 64 raw bytes. The form is all that is
  // checked here; verifying the signature is up to the caller.
  if (hex.size() != 128 || !FromHex(hex, raw)) {
    throw AssetError("the manifest signature is not 128 hex digits");
  }
  return raw;
}

// The inverse of ParseSignatureFile, whose trimming removes the line break added here. The length
// of signature is not checked.
std::string FormatSignatureFile(std::string_view signature) {
  return ToHex(reinterpret_cast<const uint8_t*>(signature.data()), signature.size()) + "\n";
}

}  // namespace tn::assets

/*
 * Turns recipe JSON into a checked Recipe, or throws AssetError at the first thing wrong, so a
 * caller never gets a half-filled one. Load reads the text from the disk, works out the recipe's
 * real folder and hands both to Parse. Parse checks the members in turn and resolves and looks up
 * each asset's file, so it touches the disk too. Unknown members don't stop it; they collect in
 * warnings. Whether the required locations have assets is left to MissingRequiredLocations, which
 * the caller must ask.
 */
#include "assets/recipe.h"

#include <algorithm>
#include <initializer_list>
#include <system_error>
#include <unordered_set>
#include <vector>

#include <boost/json.hpp>

#include "assets/asset_error.h"
#include "assets/file_util.h"
#include "assets/limits.h"
#include "assets/names.h"
#include "engine/json_parse.h"
#include "engine/text.h"

namespace tn::assets {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {
// The size test comes first because the subtraction is unsigned and would wrap for a short name.
// "a.so" with ".so" compares from 4 - 3 = 1.
bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A recipe names a content folder on the disk, where its links resolve: it is read there.
engine::FileSystem& Disk() { return *engine::PosixFileSystem::Instance(); }

// One warning per member the format does not know, with the known name it is closest to.
void WarnUnknownMembers(const json::object& o, std::initializer_list<std::string_view> known,
                        const std::string& where, std::vector<std::string>& warnings) {
  for (const auto& member : o) {
    const std::string_view key = member.key();
    if (std::find(known.begin(), known.end(), key) != known.end()) continue;
    std::string text = where + " has an unknown member \"" + Printable(key) + "\", ignored";
    // With no known name near enough, the warning simply ends at "ignored".
    const std::string_view nearest = tn::text::NearestName(key, known, 2);
    if (!nearest.empty()) text += " (did you mean \"" + std::string(nearest) + "\"?)";
    warnings.push_back(std::move(text));
  }
}

// Compares whole path components, so /r/pack does not hold /r/pack2/x although the text begins
// alike. Nothing is resolved here: both paths must already be free of ".." and links. A candidate
// equal to the folder counts as inside.
bool IsInside(const fs::path& folder, const fs::path& candidate) {
  auto f = folder.begin();
  auto c = candidate.begin();
  for (; f != folder.end(); ++f, ++c) {
    if (c == candidate.end() || *f != *c) return false;
  }
  return true;
}
}  // namespace

Recipe Recipe::Load(const fs::path& recipePath) {
  std::string text;
  try {
    text = ReadWholeFile(recipePath, kMaxRecipeBytes, Disk());
  } catch (const AssetError& e) {
    throw AssetError(std::string("recipe: ") + e.what());
  }
  std::error_code ec;
  // Made absolute before the parent is taken, since a bare "recipe.json" has an empty parent.
  // Links are resolved because Parse compares this folder with asset paths resolved the same way.
  fs::path folder = fs::weakly_canonical(fs::absolute(recipePath, ec).parent_path(), ec);
  return Parse(text, folder, recipePath.string());
}

Recipe Recipe::Parse(std::string_view text, const fs::path& folder, const std::string& sourceName) {
  auto bad = [&sourceName](const std::string& what) -> AssetError {
    return AssetError("recipe " + sourceName + ": " + what);
  };
  json::parse_options options;
  // A valid recipe nests three deep (object, "assets" array, asset object), so 8 leaves room and
  // still bounds the parser's recursion on hostile nesting.
  options.max_depth = 8;
  std::string error;
  json::value root = tn::json::ParseJsonText(text, options, error);
  if (!error.empty()) throw bad(error);
  if (!root.is_object()) throw bad("not a JSON object");
  const json::object& o = root.get_object();
  Recipe recipe;
  recipe.folder = folder;
  recipe.source = sourceName;
  const std::string prefix = "recipe " + sourceName + ": ";
  WarnUnknownMembers(o, {"package", "assets", "requiredLocations"}, prefix + "the recipe",
                     recipe.warnings);
  const json::value* package = o.if_contains("package");
  if (!package || !package->is_string()) throw bad("\"package\" is missing or not a string");
  recipe.package = std::string(package->get_string());
  if (!IsValidPackageName(recipe.package))
    throw bad("invalid package name \"" + Printable(recipe.package) + "\"");
  const json::value* assets = o.if_contains("assets");
  if (!assets || !assets->is_array()) throw bad("\"assets\" is missing or not an array");
  if (assets->get_array().empty()) {
    throw bad("\"assets\" is empty; a package needs at least one asset");
  }
  std::error_code ec;
  std::unordered_set<std::string> seen;
  size_t index = 0;
  for (const json::value& av : assets->get_array()) {
    const std::string at = "assets[" + std::to_string(index++) + "]";
    if (!av.is_object()) throw bad(at + " is not an object");
    const json::object& a = av.get_object();
    WarnUnknownMembers(a, {"location", "kind", "file", "bundle", "code"}, prefix + at,
                       recipe.warnings);
    // Absent and optional gives an empty string; present with another type throws even when
    // optional. An empty value passes here, so callers check for it themselves.
    auto str = [&](std::string_view key, bool required) -> std::string {
      const json::value* v = a.if_contains(key);
      if (!v) {
        if (required) throw bad(at + " has no \"" + std::string(key) + "\"");
        return {};
      }
      if (!v->is_string()) throw bad(at + " \"" + std::string(key) + "\" is not a string");
      return std::string(v->get_string());
    };
    RecipeAsset asset;
    asset.location = str("location", true);
    if (!IsValidLocation(asset.location)) throw bad(at + " has an invalid location");
    if (!seen.insert(asset.location).second)
      throw bad("location \"" + asset.location + "\" is listed twice");
    const std::string kind = str("kind", true);
    if (!TryParseAssetKind(kind, asset.kind)) {
      throw bad("asset \"" + asset.location + "\" has unknown kind \"" + Printable(kind) +
                "\" (raw, shaderVariants, scene or template)");
    }
    const std::string file = str("file", true);
    const fs::path rel(file);
    // An empty name would resolve to the folder itself, and joining an absolute path would discard
    // the folder altogether.
    if (file.empty() || rel.is_absolute())
      throw bad("asset \"" + asset.location + "\" file must be a relative path");
    // Resolving links and ".." first lets the containment test see the real target: with folder
    // /r, "bin/../../x" becomes /x and is refused. A path that does not exist still resolves,
    // which leaves a missing file to its own message below.
    asset.file = fs::weakly_canonical(folder / rel, ec);
    if (ec || !IsInside(folder, asset.file)) {
      throw bad("asset \"" + asset.location + "\" file \"" + Printable(file) +
                "\" lies outside the recipe's folder");
    }
    if (fs::is_directory(asset.file, ec)) {
      throw bad("asset \"" + asset.location + "\" file " + asset.file.string() +
                " is a folder; name the file in it to pack");
    }
    if (!StatFile(asset.file, Disk())) {
      throw bad("asset \"" + asset.location + "\" file not found: " + asset.file.string());
    }
    asset.bundle = str("bundle", false);
    if (asset.bundle.empty()) asset.bundle = asset.location;
    if (!IsValidLocation(asset.bundle))
      throw bad("asset \"" + asset.location + "\" has an invalid bundle name");
    // Only the default comes from the name; an explicit "code" member overrides it either way, so
    // a ".dll" can be marked false.
    asset.code = EndsWith(asset.location, ".dll") || EndsWith(asset.location, ".so");
    if (const json::value* code = a.if_contains("code")) {
      if (!code->is_bool()) throw bad("asset \"" + asset.location + "\" \"code\" is not a boolean");
      asset.code = code->get_bool();
    }
    recipe.assets.push_back(std::move(asset));
  }
  if (const json::value* required = o.if_contains("requiredLocations")) {
    if (!required->is_array()) throw bad("\"requiredLocations\" is not an array");
    // Entries are checked for form only and kept in order, duplicates included.
    for (const json::value& r : required->get_array()) {
      if (!r.is_string() || !IsValidLocation(r.get_string()))
        throw bad("\"requiredLocations\" holds an entry that is not a location");
      recipe.requiredLocations.emplace_back(r.get_string());
    }
  }
  return recipe;
}

std::vector<std::string> Recipe::MissingRequiredLocations() const {
  std::vector<std::string> missing;
  for (const std::string& location : requiredLocations) {
    if (Find(location) == nullptr) missing.push_back(location);
  }
  return missing;
}

// The pointer leads into the assets vector, so it holds only until that vector changes or the
// recipe goes.
const RecipeAsset* Recipe::Find(std::string_view location) const {
  for (const RecipeAsset& a : assets) {
    if (a.location == location) return &a;
  }
  return nullptr;
}

}  // namespace tn::assets

#include "assets/asset_library.h"

#include <map>
#include <vector>

#include "assets/asset_error.h"
#include "assets/limits.h"
#include "assets/names.h"
#include "engine/engine.h"
#include "engine/process_wide.h"

namespace tn::assets {

namespace {
struct LibraryState {
  bool initialized = false;
  std::shared_ptr<const AssetLibraryContext> context;
  std::map<std::string, std::shared_ptr<ResourcePackage>, std::less<>> packages;
  std::shared_ptr<ResourcePackage> defaultPackage;
  // Update's list of the packages to update, built when the packages change (null until
  // then), so a frame neither allocates nor walks the map. Shared with a running update:
  // one that nests, or a reset, replaces the list, never the one being walked.
  std::shared_ptr<const std::vector<std::shared_ptr<ResourcePackage>>> updating;
  int hookId = 0;
};

void PackagesChanged(LibraryState& s) { s.updating.reset(); }

// Packages others still hold stop here too: their threads and transfers end while the
// engine (and its clock) is still alive.
void StopPackages(LibraryState& old) {
  for (const auto& [name, package] : old.packages) package->DestroyAsync();
  if (old.defaultPackage) old.defaultPackage->DestroyAsync();
}

// Main thread only.
engine::ProcessWide<LibraryState>& Library() {
  static engine::ProcessWide<LibraryState> state(engine::ResetRank::Assets, &StopPackages);
  return state;
}
LibraryState& State() { return Library().Unguarded(); }
}  // namespace

void AssetLibrary::Initialize(AssetLibraryContext context) {
  LibraryState& s = State();
  if (s.initialized) return;
  if (!context.clock || !context.files)
    throw AssetError("the asset library needs a clock and a file system");
  if (!context.workers)
    context.workers = std::make_shared<WorkerPool>(size_t{kDefaultFileVerifyConcurrency});
  s.context = std::make_shared<const AssetLibraryContext>(std::move(context));
  // The frame loop's engine outlives the library's state: its end resets the library.
  if (engine::Engine* loop = s.context->frameLoop)
    s.hookId = loop->AddFrameHook(engine::FramePhase::Update, [] { AssetLibrary::Update(); });
  s.initialized = true;
}

bool AssetLibrary::initialized() { return State().initialized; }

const AssetLibraryContext& AssetLibrary::context() {
  const LibraryState& s = State();
  if (!s.initialized) throw AssetError("the asset library is not initialized");
  return *s.context;
}

void AssetLibrary::Destroy() {
  LibraryState& s = State();
  if (s.initialized && s.context->frameLoop) s.context->frameLoop->RemoveFrameHook(s.hookId);
  Library().Reset();
}

std::shared_ptr<ResourcePackage> AssetLibrary::TryGetPackage(std::string_view name) {
  LibraryState& s = State();
  const auto it = s.packages.find(name);
  return it == s.packages.end() ? nullptr : it->second;
}

std::shared_ptr<ResourcePackage> AssetLibrary::GetPackage(std::string_view name) {
  auto package = TryGetPackage(name);
  if (!package) throw AssetError("package " + Printable(name) + " does not exist");
  return package;
}

std::shared_ptr<ResourcePackage> AssetLibrary::CreatePackage(std::string_view name) {
  LibraryState& s = State();
  if (!s.initialized) throw AssetError("the asset library is not initialized");
  if (!IsValidPackageName(name))
    throw AssetError("invalid package name \"" + Printable(name) + "\"");
  if (s.packages.count(name)) throw AssetError("package " + std::string(name) + " already exists");
  auto package = std::make_shared<ResourcePackage>(std::string(name), s.context);
  s.packages.emplace(std::string(name), package);
  PackagesChanged(s);
  return package;
}

bool AssetLibrary::RemovePackage(std::string_view name) {
  LibraryState& s = State();
  const auto it = s.packages.find(name);
  if (it == s.packages.end()) return false;
  if (s.defaultPackage == it->second) s.defaultPackage.reset();
  s.packages.erase(it);
  PackagesChanged(s);
  return true;
}

void AssetLibrary::SetDefaultPackage(const std::shared_ptr<ResourcePackage>& package) {
  LibraryState& s = State();
  s.defaultPackage = package;
  PackagesChanged(s);
}

std::shared_ptr<ResourcePackage> AssetLibrary::GetDefaultPackage() {
  return State().defaultPackage;
}

std::filesystem::path AssetLibrary::SimulateBuild(std::string_view packageName,
                                                  const std::filesystem::path& recipePath) {
  const Recipe recipe = Recipe::Load(recipePath);
  // Only the package name is compared; a match returns the caller's recipe path unchanged.
  if (recipe.package != packageName) {
    throw AssetError("the recipe " + recipePath.string() + " is of package " + recipe.package +
                     ", not " + std::string(packageName));
  }
  return recipePath;
}

void AssetLibrary::Update() {
  LibraryState& s = State();
  if (!s.updating) {
    auto packages = std::make_shared<std::vector<std::shared_ptr<ResourcePackage>>>();
    packages->reserve(s.packages.size() + 1);
    for (const auto& [name, package] : s.packages) packages->push_back(package);
    if (s.defaultPackage && !s.packages.count(s.defaultPackage->packageName()))
      packages->push_back(s.defaultPackage);
    s.updating = std::move(packages);
  }
  // Held here: an update may complete a destroy whose owner removes the package, or reset
  // the library; the packages of this update live until it ends.
  const std::shared_ptr<const std::vector<std::shared_ptr<ResourcePackage>>> packages = s.updating;
  for (const auto& package : *packages) package->Update();
}

namespace {
// The sum of count over every package, the default one counted once.
size_t SumOverPackages(const LibraryState& s, size_t (ResourcePackage::*count)() const) {
  size_t work = 0;
  for (const auto& [name, package] : s.packages) work += ((*package).*count)();
  if (s.defaultPackage && !s.packages.count(s.defaultPackage->packageName()))
    work += ((*s.defaultPackage).*count)();
  return work;
}
}  // namespace

size_t AssetLibrary::BackgroundWork() {
  return SumOverPackages(State(), &ResourcePackage::backgroundWork);
}

size_t AssetLibrary::FileWork() { return SumOverPackages(State(), &ResourcePackage::fileWork); }

}  // namespace tn::assets

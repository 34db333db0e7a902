/*
 * Feeds the launch's supplementary metadata and hot-update assemblies from the resource package
 * into the code runtime. Starting the node looks up the package and launches a coroutine that
 * issues the reads, applies them in plan order, fits the shader warm-up around them and unloads
 * the source bundles. The home prefetch and the pre-JIT come last because both find their types by
 * name in the loaded assemblies. A failed required step ends in MarkFailed, while trouble in the
 * unload or the prefetch is logged and the launch goes on.
 */
#include "launch/nodes/asset_load_metadata_node.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "assets/asset_library.h"
#include "coderuntime/interpreter.h"
#include "coderuntime/runtime.h"
#include "diagnostics/tn_logger.h"
#include "engine/engine.h"
#include "engine/failure.h"
#include "engine/log.h"
#include "engine/process_wide.h"
#include "engine/sysinfo.h"
#include "engine/trace.h"
#include "launch/entrance_launch.h"
#include "launch/nodes/asset_load_metadata_node_support.h"
#include "launch/policy/asset_file_verify_concurrency_policy.h"
#include "launch/policy/launch_shader_warmup_policy.h"

namespace TovaCommon {

using tn::assets::AssetHandle;
using tn::assets::RawDataAsset;
using tn::engine::Debug::Log;
using tn::engine::Debug::LogWarning;

namespace {

void ReleaseIfValid(AssetHandle& handle) {
  if (handle.isValid()) handle.Release();
}

// Without a live EntranceLaunch instance the progress is dropped, so the node can also run on its
// own.
void RequestProgress(float progress, float animateTime) {
  if (EntranceLaunch* launch = EntranceLaunch::Instance())
    launch->ChangeProgress(progress, animateTime);
}

// The handles of the plan's requests; whatever is still held is released on the way out,
// however the load ends.
struct RequestList {
  std::vector<AssetHandle> handles;
  ~RequestList() {
    for (AssetHandle& handle : handles) ReleaseIfValid(handle);
  }
};

}  // namespace

using metadata_node::FailureFullText;
using metadata_node::FailureMessage;
using metadata_node::Prefixed;
using metadata_node::YieldToTheEndOfALaterFrame;

AssetLoadMetadataNode::AssetLoadMetadataNode() : WorkEntranceNode(std::string(ClassName)) {}

// One process-wide table; where an entry is null, the callers use the package's or the handle's
// own call instead.
AssetLoadMetadataNode::LibraryCalls& AssetLoadMetadataNode::Library() {
  static tn::engine::ProcessWide<LibraryCalls> calls(tn::engine::ResetRank::Launch);
  return calls.Unguarded();
}

void AssetLoadMetadataNode::OnStart() {
  // An uninitialized library and an unknown package both give null here and share the failure
  // branch below.
  m_Package = tn::assets::AssetLibrary::initialized()
                  ? tn::assets::AssetLibrary::TryGetPackage(PackageName)
                  : nullptr;
  if (!m_Package) {
    TNLogger::LogError("资源初始化", "资源包DefaultPackage不存在！应该在这之前初始化资源包！",
                       TNLogger::Color::Red());
    MarkFailed("Package 'DefaultPackage' is missing");
    return;
  }
  RequestProgress(0.2f, 0.2f);
  // LoadMetadata catches its own exceptions and reports them through MarkFailed, so OnStart has no
  // result to look at.
  EntranceLaunch::RunNodeTask(LoadMetadata());
}

tn::engine::Task<void> AssetLoadMetadataNode::LoadMetadata() {
  try {
    const tn::engine::DeviceProfile& device = tn::engine::SystemInfo::Device();
    // In the editor the node is done at once: nothing is read, warmed, prefetched or pre-compiled.
    if (device.isEditor) {
      m_IsAllDone = true;
      co_return;
    }
    const std::vector<LaunchAssemblyLoadStep> plan = LaunchAssemblyLoadPolicy::BuildLoadPlan(
        LaunchAssemblyCatalog::SupplementalMetadataAssemblies(),
        LaunchAssemblyCatalog::HotUpdateAssemblies());
    {
      // The scope ends the list before the prefetch and the pre-JIT begin. On success the loop has
      // already emptied each handle; after an exception the destructor releases what is left.
      RequestList requests;
      requests.handles.reserve(plan.size());
      // Every read is issued before the first wait, so they all proceed together.
      for (const LaunchAssemblyLoadStep& step : plan)
        requests.handles.push_back(m_Package->LoadAssetAsync(step.Location()));

      const LaunchShaderWarmupSchedule schedule =
          LaunchShaderWarmupPolicy::Resolve(device.platform, device.systemMemoryMb,
                                            AssetFileVerifyConcurrencyPolicy::LowMemoryReported());
      // Held here so that the success path can await it after the loop. A failing step leaves the
      // function without awaiting it.
      std::optional<tn::engine::Task<void>> overlappedWarmup;
      if (schedule == LaunchShaderWarmupSchedule::OverlapWithMetadataIo)
        overlappedWarmup.emplace(WarmUpShaderVariantsAsync());

      bool progressedToAssemblies = false;
      // Doubles as a once-only flag: it starts true for the other schedules, which therefore never
      // ask for the read-ahead.
      bool readAhead = schedule != LaunchShaderWarmupSchedule::AfterMetadataLoad;
      // Handle i belongs to plan step i. The loop waits for handle i even when later reads have
      // finished, which keeps the steps in plan order.
      for (size_t i = 0; i < plan.size(); ++i) {
        AssetHandle& handle = requests.handles[i];
        while (!handle.isDone()) co_await tn::engine::NextFrame();
        // A warm-up that follows the metadata finds its collection read and decoded beside
        // the assembly steps: asked for once every metadata read is in (the handles before
        // i were done and are released).
        if (!readAhead &&
            std::all_of(requests.handles.begin() + static_cast<std::ptrdiff_t>(i),
                        requests.handles.end(), [](const AssetHandle& h) { return h.isDone(); })) {
          readAhead = true;
          ReadAheadShaderVariants();
        }
        {
          // Holding the object keeps its bytes alive for the step without a copy.
          const std::shared_ptr<tn::assets::Asset> object = handle.assetObject();
          // Null when the load left no object or one of another kind; bytes then stays empty and
          // the step throws with the location in its message.
          const auto* raw = object ? object->As<RawDataAsset>() : nullptr;
          std::optional<std::string_view> bytes;
          if (raw != nullptr) bytes = std::string_view(raw->bytes());
          // Raises the progress to 0.3 once, at the first assembly step; metadata steps leave it
          // at the 0.2 set by OnStart.
          if (plan[i].Kind() == LaunchAssemblyStepKind::LoadAssembly && !progressedToAssemblies) {
            progressedToAssemblies = true;
            RequestProgress(0.3f, 0.2f);
          }
          // A failure leaves the loop; the list releases this handle and the rest.
          tn::engine::TraceSpan span("assembly", plan[i].Location());
          // This catch only marks the trace span as failed; the rethrow carries the error to the
          // outer catch, which fails the node.
          try {
            ApplyAssemblyStep(plan[i], bytes);
          } catch (...) {
            span.Fail(FailureMessage(std::current_exception()));
            throw;
          }
        }
        // Released only after the scope above has dropped the object, since the byte view points
        // into it.
        ReleaseIfValid(handle);
        // The empty handle leaves the list's destructor nothing to release for this step.
        handle = AssetHandle();
        // No wait follows the last step: a plan of 3 steps waits twice. The frame count is read
        // after the step, so the wait leaves the frame in which the step really ran.
        if (i + 1 < plan.size())
          co_await YieldToTheEndOfALaterFrame(tn::engine::Engine::Instance().frameCount());
      }

      if (schedule == LaunchShaderWarmupSchedule::AfterMetadataLoad) {
        // Makes up for the wait the loop left out after its last step, so the warm-up does not
        // share that step's frame.
        co_await YieldToTheEndOfALaterFrame(tn::engine::Engine::Instance().frameCount());
        co_await WarmUpShaderVariantsAsync();
      } else if (overlappedWarmup) {
        // The unload below must not start while the warm-up is still running, so it is awaited
        // first.
        co_await std::move(*overlappedWarmup);
      }
      // Comes after the handles are released, because the call unloads only assets that are no
      // longer in use.
      TryUnloadAssemblySourceBundles(plan);
    }
    TryStartHomeOfflineBundlePrefetch();
    co_await PreJitHotUpdateTypesAsync();
    // Set only after the last await; a failed load leaves it false and reports through hasFailed
    // instead.
    m_IsAllDone = true;
  } catch (...) {
    MarkFailed("Metadata load failed: " + FailureMessage(std::current_exception()));
  }
}

void AssetLoadMetadataNode::EnsureRequiredAsset(std::string_view location,
                                                std::optional<std::string_view> bytes) {
  if (LaunchMetadataPolicy::ResolveRequiredAsset(bytes) == LaunchRequiredAssetResult::Missing)
    throw std::runtime_error("Required launch asset is missing or empty: " + std::string(location));
}

void AssetLoadMetadataNode::ApplyAssemblyStep(const LaunchAssemblyLoadStep& step,
                                              std::optional<std::string_view> assemblyBytes) {
  // Must stay first: the lines below dereference the optional and rely on this check to stop an
  // absent one.
  EnsureRequiredAsset(step.Location(), assemblyBytes);
  // A view, not a copy: the caller has to keep the asset object alive until this method returns.
  const std::span<const std::uint8_t> bytes(
      reinterpret_cast<const std::uint8_t*>(assemblyBytes->data()), assemblyBytes->size());
  switch (step.Kind()) {
    case LaunchAssemblyStepKind::SupplementMetadata:
      // The code is only reported: a refused blob leaves its generics interpreted.
      Log(tn::code::MetadataLoadResultName(tn::code::Interpreter::LoadSupplementaryMetadata(
          bytes, tn::code::MetadataMatchMode::Superset)));
      break;
    case LaunchAssemblyStepKind::LoadAssembly:
      // Kept by the runtime; later code finds it by name.
      tn::code::Runtime::LoadAssembly(bytes);
      break;
  }
}

void AssetLoadMetadataNode::TryUnloadAssemblySourceBundles(
    const std::vector<LaunchAssemblyLoadStep>& loadPlan) {
  // Two levels of catch: the inner one lets the remaining locations go on after one fails, the
  // outer one handles an unavailable package. Either way the node only logs a warning.
  try {
    if (!m_Package || !m_Package->initialized())
      throw std::runtime_error(std::string("package '") + PackageName + "' is not available");
    for (const LaunchAssemblyLoadStep& step : loadPlan) {
      try {
        if (const auto unload = Library().tryUnloadUnusedAsset) {
          unload(*m_Package, step.Location(), UnloadPassBound);
        } else {
          m_Package->TryUnloadUnusedAsset(step.Location(), UnloadPassBound);
        }
      } catch (...) {
        LogWarning(Prefixed("Failed to unload assembly source bundle. location:" + step.Location() +
                            ", error:" + FailureFullText(std::current_exception())));
      }
    }
  } catch (...) {
    LogWarning(Prefixed("Unexpected assembly source bundle cleanup failure: " +
                        FailureFullText(std::current_exception())));
  }
}

void AssetLoadMetadataNode::TryStartHomeOfflineBundlePrefetch() {
  try {
    const tn::engine::DeviceProfile& device = tn::engine::SystemInfo::Device();
    // Runs only on Android, and only when neither the reported low-memory state nor the installed
    // memory size speaks against it.
    if (!LaunchDeviceClass::IsAndroid(device.platform) ||
        AssetFileVerifyConcurrencyPolicy::LowMemoryReported() ||
        AssetFileVerifyConcurrencyPolicy::IsLowMemoryDevice(device.systemMemoryMb)) {
      return;
    }
    // The entry is found by name at run time because it lives in a hot-update assembly. A missing
    // type or method is logged as a skip, not treated as a failure.
    const tn::code::Type* type =
        ResolveHotUpdateType(CollectHotUpdateAssemblies(), PrefetchTypeName);
    const tn::code::Method* start = type != nullptr ? type->GetMethod("Start") : nullptr;
    if (start == nullptr) {
      Log(Prefixed("Home offline bundle prefetch entry not found, skipped"));
      return;
    }
    start->Invoke();
  } catch (...) {
    LogWarning(Prefixed("Home offline bundle prefetch failed to start: " +
                        FailureMessage(std::current_exception())));
  }
}

AssetLoadMetadataNode::AssemblyMap AssetLoadMetadataNode::CollectHotUpdateAssemblies() {
  AssemblyMap map;
  const std::vector<const tn::code::Assembly*> loaded = tn::code::Runtime::GetAssemblies();
  for (const std::string& location : LaunchAssemblyCatalog::HotUpdateAssemblies()) {
    // stem() drops the folder and only the last extension: "dir/Game.dll" gives "Game", but
    // "dir/Game.dll.bytes" would give "Game.dll". The key must equal the assembly's simple name to
    // match.
    const std::string key = std::filesystem::path(location).stem().string();
    const tn::code::Assembly* found = nullptr;
    for (const tn::code::Assembly* assembly : loaded) {
      if (assembly->simpleName() == key) {
        found = assembly;
        break;
      }
    }
    // Leaving the entry out keeps null pointers from the map, which ResolveHotUpdateType relies on
    // when it dereferences each one.
    if (found == nullptr) continue;
    auto it = std::find_if(map.begin(), map.end(), [&](const auto& e) { return e.first == key; });
    // A repeated key keeps its first position and its single entry, so the lookup order does not
    // change.
    if (it != map.end()) {
      it->second = found;
    } else {
      map.emplace_back(key, found);
    }
  }
  return map;
}

const tn::code::Type* AssetLoadMetadataNode::ResolveHotUpdateType(const AssemblyMap& assemblies,
                                                                  std::string_view typeName) {
  // Order matters: if two assemblies define the same full name, the one earlier in the catalog
  // wins.
  for (const auto& [name, assembly] : assemblies) {
    if (const tn::code::Type* type = assembly->GetType(typeName)) return type;
  }
  return nullptr;
}

}  // namespace TovaCommon

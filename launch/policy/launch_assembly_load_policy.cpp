/*
 * Builds the ordered launch steps from two location lists and tells whether a required asset's
 * bytes are present. The catalog hands out spans over function-local statics, which stay valid
 * after the call. BuildLoadPlan passes the metadata list and then the hot-update list through
 * AppendSteps, sharing one seen set between them.
 */
#include "launch/policy/launch_assembly_load_policy.h"

#include "coderuntime/own_assemblies.h"
#include "engine/text.h"

namespace TovaCommon {

std::span<const std::string> LaunchAssemblyCatalog::SupplementalMetadataAssemblies() {
  static const std::vector<std::string> locations = [] {
    std::vector<std::string> out;
    for (const tn::code::OwnAssembly& own : tn::code::OwnAssemblies::All())
      out.push_back(own.location);
    return out;
  }();
  return locations;
}

std::span<const std::string> LaunchAssemblyCatalog::HotUpdateAssemblies() {
  static const std::string locations[] = {"GameTemplateAppBridge.dll", "HotUpdate.dll"};
  return locations;
}

void LaunchAssemblyLoadPolicy::AppendSteps(std::vector<LaunchAssemblyLoadStep>& steps,
                                           SeenSet& seen,
                                           std::optional<LaunchLocationList> locations,
                                           LaunchAssemblyStepKind kind) {
  if (!locations) return;
  for (const std::optional<std::string>& location : *locations) {
    if (!location || tn::text::IsNullOrWhiteSpace(*location)) continue;
    // Because the set spans both lists, a location named in both gets only its SupplementMetadata
    // step and no LoadAssembly step. The text is compared untrimmed, so " A.dll" and "A.dll" count
    // as two.
    if (!seen.insert(*location).second) continue;
    steps.emplace_back(*location, kind);
  }
}

std::vector<LaunchAssemblyLoadStep> LaunchAssemblyLoadPolicy::BuildLoadPlan(
    std::optional<LaunchLocationList> metadataAssemblies,
    std::optional<LaunchLocationList> hotUpdateAssemblies) {
  std::vector<LaunchAssemblyLoadStep> steps;
  SeenSet seen;
  AppendSteps(steps, seen, metadataAssemblies, LaunchAssemblyStepKind::SupplementMetadata);
  AppendSteps(steps, seen, hotUpdateAssemblies, LaunchAssemblyStepKind::LoadAssembly);
  return steps;
}

std::vector<LaunchAssemblyLoadStep> LaunchAssemblyLoadPolicy::BuildLoadPlan(
    std::span<const std::string> metadataAssemblies,
    std::span<const std::string> hotUpdateAssemblies) {
  auto optionals = [](std::span<const std::string> list) {
    return std::vector<std::optional<std::string>>(list.begin(), list.end());
  };
  // These vectors must outlive the call below, whose spans point into them; the returned steps
  // hold their own strings.
  const auto metadata = optionals(metadataAssemblies);
  const auto hotUpdate = optionals(hotUpdateAssemblies);
  return BuildLoadPlan(LaunchLocationList(metadata), LaunchLocationList(hotUpdate));
}

LaunchRequiredAssetResult LaunchMetadataPolicy::ResolveRequiredAsset(
    std::optional<std::string_view> bytes) {
  // Bytes that are present but empty count as missing too.
  return !bytes || bytes->empty() ? LaunchRequiredAssetResult::Missing
                                  : LaunchRequiredAssetResult::Ready;
}

}  // namespace TovaCommon

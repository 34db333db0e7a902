/*
 * Decides whether a metadata blob fits the running module and remembers which assemblies have been
 * supplemented. Check tests the mode, then the blob's own form, then the named assembly and its
 * interface, and records the name only when everything before has passed.
 * LoadSupplementaryMetadata wraps it and stores the error text, which the caller can fetch
 * afterwards. The recorded names and the last error sit in one state behind a single lock, which
 * the two queries take as well. PreJit uses none of this state.
 */
#include "coderuntime/interpreter.h"

#include <algorithm>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "coderuntime/metadata_blob.h"
#include "coderuntime/own_assemblies.h"
#include "engine/process_wide.h"

namespace tn::code {
namespace {

struct State {
  // The transparent comparator lets HasSupplementaryMetadata look up a string_view without
  // building a std::string first.
  std::set<std::string, std::less<>> supplemented;
  std::string lastError;
};

engine::ProcessWide<State>& GetState() {
  static engine::ProcessWide<State> state(engine::ResetRank::CodeRuntime);
  return state;
}

// Entries of the blob the running module does not offer (both lists sorted).
std::vector<std::string> MissingEntries(const std::vector<std::string>& recorded,
                                        const std::vector<std::string>& running) {
  std::vector<std::string> missing;
  // Keeps what only the first list holds: recorded {a, b, c} against running {a, c, d} gives {b}.
  // The extra d does not count here; only exact mode objects to it.
  std::ranges::set_difference(recorded, running, std::back_inserter(missing));
  return missing;
}

// Leaves error untouched on OK, so an empty string stands for success. The order of the tests
// decides which result is reported when several things are wrong at once.
MetadataLoadResult Check(std::span<const std::uint8_t> bytes, std::int32_t mode,
                         std::string& error) {
  if (mode != static_cast<std::int32_t>(MetadataMatchMode::Exact) &&
      mode != static_cast<std::int32_t>(MetadataMatchMode::Superset)) {
    error = fmt::format("matching mode {} is neither 0 (exact) nor 1 (superset)", mode);
    return MetadataLoadResult::InvalidMatchMode;
  }
  MetadataReadResult read = ReadMetadataBlob(bytes);
  if (read.status != MetadataReadStatus::Ok) {
    error = read.error;
    return read.status == MetadataReadStatus::UnsupportedVersion
               ? MetadataLoadResult::UnsupportedFormatVersion
               : MetadataLoadResult::BadImage;
  }
  const OwnAssembly* own = OwnAssemblies::Find(read.blob.assembly);
  if (own == nullptr) {
    error = fmt::format("{} is not an ahead-of-time assembly of this module", read.blob.assembly);
    return MetadataLoadResult::NotAheadOfTimeAssembly;
  }
  const auto missing = MissingEntries(read.blob.entries, own->interfaceEntries);
  if (!missing.empty()) {
    error = fmt::format("{}: the running module lacks {} recorded entries, first {}",
                        own->simpleName, missing.size(), missing.front());
    return MetadataLoadResult::InterfaceMismatch;
  }
  // Nothing is missing at this point and both lists are free of duplicates, so equal sizes mean
  // equal interfaces. With 3 recorded entries and 4 offered, superset mode goes on while exact
  // mode stops here.
  if (mode == static_cast<std::int32_t>(MetadataMatchMode::Exact) &&
      read.blob.entries.size() != own->interfaceEntries.size()) {
    error = fmt::format("{}: the running module offers {} entries, the metadata records {}",
                        own->simpleName, own->interfaceEntries.size(), read.blob.entries.size());
    return MetadataLoadResult::InterfaceMismatch;
  }
  // The insert both tests and marks the name under one lock, so when two threads load metadata for
  // the same assembly, one gets OK and the other AlreadyLoaded.
  const auto state = GetState().Lock();
  if (!state->supplemented.insert(own->simpleName).second) {
    error = fmt::format("metadata for {} is already loaded", own->simpleName);
    return MetadataLoadResult::AlreadyLoaded;
  }
  return MetadataLoadResult::OK;
}

}  // namespace

std::string_view MetadataLoadResultName(MetadataLoadResult result) {
  switch (result) {
    case MetadataLoadResult::OK:
      return "OK";
    case MetadataLoadResult::InvalidMatchMode:
      return "InvalidMatchMode";
    case MetadataLoadResult::BadImage:
      return "BadImage";
    case MetadataLoadResult::UnsupportedFormatVersion:
      return "UnsupportedFormatVersion";
    case MetadataLoadResult::NotAheadOfTimeAssembly:
      return "NotAheadOfTimeAssembly";
    case MetadataLoadResult::InterfaceMismatch:
      return "InterfaceMismatch";
    case MetadataLoadResult::AlreadyLoaded:
      return "AlreadyLoaded";
  }
  return "Unknown";
}

MetadataLoadResult Interpreter::LoadSupplementaryMetadata(std::span<const std::uint8_t> bytes,
                                                          std::int32_t mode) {
  std::string error;
  const MetadataLoadResult result = Check(bytes, mode, error);
  const auto state = GetState().Lock();
  // Runs after success too: the empty string then clears the text of an earlier refusal.
  state->lastError = std::move(error);
  return result;
}

bool Interpreter::HasSupplementaryMetadata(std::string_view ownAssembly) {
  const auto state = GetState().Lock();
  return state->supplemented.contains(ownAssembly);
}

std::string Interpreter::LastMetadataError() {
  const auto state = GetState().Lock();
  return state->lastError;
}

bool Interpreter::PreJit(const Type& type) {
  const PreJitHook hook = type.preJitHook();
  return hook != nullptr && hook();
}

}  // namespace tn::code

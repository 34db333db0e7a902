/*
 * Keeps the play mode and a text dictionary in one process-wide state, which every function here
 * reaches through State(). Reads hand back copies, so a caller's string is unaffected by later
 * writes.
 */
#include "bridge/tn_aot_bridge.h"

#include <functional>
#include <unordered_map>

#include "engine/process_wide.h"

namespace {

// is_transparent here and std::equal_to<> in the map together let find take a string_view without
// building a std::string; without either, the lookups below don't compile.
struct TransparentHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct StoreState {
  int32_t playMode = 0;
  std::unordered_map<std::string, std::string, TransparentHash, std::equal_to<>> m_DataDict;
};

// Main thread only.
StoreState& State() {
  static tn::engine::ProcessWide<StoreState> state(tn::engine::ResetRank::Bridge);
  return state.Unguarded();
}

}  // namespace

int32_t TNAOTBridge::PlayMode() { return State().playMode; }

void TNAOTBridge::SetPlayMode(int32_t mode) { State().playMode = mode; }

std::string TNAOTBridge::GetData(std::string_view key) {
  if (key.empty()) return {};
  const auto& dict = State().m_DataDict;
  // find, unlike operator[], adds no entry for an unknown key.
  const auto it = dict.find(key);
  return it == dict.end() ? std::string() : it->second;
}

void TNAOTBridge::SetData(std::string_view key, std::string_view value) {
  if (key.empty()) return;
  auto& dict = State().m_DataDict;
  const auto it = dict.find(key);
  if (it == dict.end()) {
    dict.emplace(std::string(key), std::string(value));
  } else {
    it->second.assign(value);
  }
}

#include "launch/install_id.h"

#include <random>

#include "engine/log.h"
#include "engine/prefs.h"

namespace TovaCommon {

namespace {
bool WellFormed(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}
}  // namespace

std::string InstallId() {
  using tn::engine::PlayerPrefs;
  const std::string key(K_InstallId);
  std::string id = PlayerPrefs::GetString(key, "");
  if (WellFormed(id)) return id;
  std::random_device random;
  static constexpr char kHex[] = "0123456789abcdef";
  id.clear();
  for (int i = 0; i < 4; ++i) {
    const unsigned word = random();
    for (int shift = 0; shift < 32; shift += 4) id += kHex[(word >> shift) & 0xf];
  }
  PlayerPrefs::SetString(key, id);
  // A kill before it is durable is a kill before the id was made: the next launch makes
  // one, as this one did.
  PlayerPrefs::SaveInBackground(
      "the install id could not be saved; this run's rollout buckets may differ from the "
      "next one's");
  return id;
}

}  // namespace TovaCommon

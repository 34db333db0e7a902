// Launch parameters from the host: any text is a document or the parser's error, and
// every lookup on it gives a value, the default, or one of the documented failures.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/system_error.hpp>

#include "launch/params/entrance_json_queryer.h"

namespace {
using TovaCommon::EntranceJsonQueryer;

// Every getter on one document, down two levels of children.
void Query(EntranceJsonQueryer q, int depth) {
  const auto attempt = [](auto&& lookup) {
    try {
      lookup();
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
  };
  attempt([&] { (void)q.GetDataMap(); });
  (void)q.Count();
  std::vector<std::string> names = {"a", ""};
  if (const auto* keys = q.keys()) names.insert(names.end(), keys->begin(), keys->end());
  for (const std::string& name : names) {
    attempt([&] { (void)q.GetString(name, "d"); });
    attempt([&] { (void)q.GetInt(name, 7); });
    attempt([&] { (void)q.GetLong(name, 7); });
    attempt([&] { (void)q.GetFloat(name, 0.5f); });
    attempt([&] { (void)q.GetBool(name); });
    attempt([&] { (void)q.GetDateTime(name, {}); });
    attempt([&] {
      std::vector<std::string> parts;
      q.GetListString(name, &parts);
    });
    attempt([&] {
      std::vector<int32_t> ids;
      q.GetListInt(name, &ids);
    });
    if (depth < 2) attempt([&] { Query(q[name], depth + 1); });
  }
  for (int32_t i = -1; i < 3; ++i) {
    attempt([&] { (void)q.GetString(i, "d"); });
    attempt([&] { (void)q.GetInt(i, 7); });
    if (depth < 2) attempt([&] { Query(q[i], depth + 1); });
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    Query(EntranceJsonQueryer(text), 0);
  } catch (const boost::system::system_error&) {
    // Malformed text given to the constructor.
  }
  return 0;
}

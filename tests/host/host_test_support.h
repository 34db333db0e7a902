#pragma once
// Temporary folders, a configuration text and a message receiver for tests of the C ABI.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "engine/object.h"
#include "tests/support/temp_dir.h"

namespace tn::test {

// A valid configuration over dir/builtin (created) and dir/data.
inline boost::json::object BaseConfig(const TempDir& dir) {
  std::filesystem::create_directories(dir.path() / "builtin");
  return {{"builtinDir", (dir.path() / "builtin").string()},
          {"dataDir", (dir.path() / "data").string()},
          {"clock", "manual"}};
}

// Records the strings delivered to its object's "OnNativeMessage".
class Inbox : public engine::Component {
 public:
  std::vector<std::string> received;

 protected:
  void Awake() override {
    ExposeMethod("OnNativeMessage", [this](const std::string& s) { received.push_back(s); });
  }
};

}  // namespace tn::test

#pragma once
// The home page's handlers of the fifteen inbound domains, one concrete class per domain
// base. Every inbound method is recorded in the shared HomeInbox and written to the
// console; methods with a result answer from the home page's state (the debug console's
// visibility) or with an empty record.

#include <memory>
#include <string>
#include <vector>

#include "bridge/unity_bridge_api_base.h"

namespace TovaCommon {

struct HomeInbox {
  std::vector<std::string> received;  // wire names, in arrival order
  bool consoleVisible = false;
};

// One handler per domain base, all sharing the inbox.
std::vector<std::shared_ptr<Tovana::UnityBridge::UnityBridgeApiBase>> CreateHomeDomainHandlers(
    const std::shared_ptr<HomeInbox>& inbox);

}  // namespace TovaCommon

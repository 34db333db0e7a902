#pragma once
// The devices tn-host can play, by name: each is the "device" member of the module's
// configuration, so every launch path (low-end pacing, verify concurrency, warm-up and
// pre-compile choices) can be seen without a phone.
//
//   const DeviceChoice* d = FindDevice("android-low");   // null when unknown
//   config["device"] = d->device;

#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

namespace tn::host {

struct DeviceChoice {
  std::string_view name;
  std::string_view description;
  boost::json::object device;
};

// In the order --help lists them; the first is the default.
const std::vector<DeviceChoice>& DeviceChoices();
const DeviceChoice* FindDevice(std::string_view name);

}  // namespace tn::host

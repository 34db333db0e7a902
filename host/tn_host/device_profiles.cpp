/*
 * Turns a fixed table of device rows into the JSON objects a launch configuration takes. The first
 * call to DeviceChoices, direct or through FindDevice, converts the table once; later calls hand
 * out the same list. A new device needs only a new row, and its position in the table is its
 * position in the list.
 */
#include "host/tn_host/device_profiles.h"

#include <cstdint>

namespace tn::host {

namespace json = boost::json;

namespace {

// 64-bit so that the byte products below do not overflow int: 12288 MB is 12,884,901,888 bytes.
constexpr int64_t kMiB = int64_t{1} << 20;

struct Row {
  std::string_view name;
  std::string_view description;
  std::string_view platform;
  std::string_view model;
  int memoryMb;
  int processors;
  std::string_view graphics;
  int graphicsMb;
  int width;
  int height;
  int availableMb;  // Android only: what the activity manager reports free at start-up
  bool lowRam;
};

// Memory figures as such phones report them; the module counts 4 GB and less as low-end
// (paced at 30 frames per second), so android-gles and android-low run at 30.
constexpr Row kRows[] = {
    {"android-mid", "mid-range Android phone, Vulkan, 6 GB, 8 cores", "Android", "Pixel 6a", 6144,
     8, "Vulkan", 2048, 1080, 2400, 2600, false},
    {"android-low", "low-end Android phone, OpenGL ES 3, 2 GB, 4 cores", "Android", "Galaxy A03",
     2048, 4, "OpenGLES3", 1024, 720, 1600, 600, true},
    {"android-gles", "mid-range Android phone, OpenGL ES 3, 4 GB, 8 cores", "Android",
     "Redmi Note 9", 4096, 8, "OpenGLES3", 2048, 1080, 2340, 1500, false},
    {"android-high", "high-end Android phone, Vulkan, 12 GB, 8 cores", "Android", "Galaxy S23",
     12288, 8, "Vulkan", 4096, 1440, 3088, 7000, false},
    {"iphone", "iPhone, Metal, 4 GB, 6 cores", "iOS", "iPhone14,5", 4096, 6, "Metal", 4096, 1170,
     2532, 0, false},
    {"desktop", "Linux desktop, OpenGL ES 3, 16 GB, 8 cores", "Linux", "Desktop", 16384, 8,
     "OpenGLES3", 8192, 1920, 1080, 0, false},
};

json::object MakeDevice(const Row& r) {
  json::object d{
      {"platform", r.platform},           {"model", r.model},
      {"systemMemoryMb", r.memoryMb},     {"processorCount", r.processors},
      {"graphicsDeviceType", r.graphics}, {"graphicsMemoryMb", r.graphicsMb},
      {"screenWidth", r.width},           {"screenHeight", r.height},
      {"buildGuid", "tn-host-demo"},
  };
  // Other platforms get no "androidMemoryInfo" member at all, and their availableMb of 0 goes
  // unused. For android-low, availMem becomes 600 * 1048576 = 629,145,600.
  if (r.platform == "Android") {
    d["androidMemoryInfo"] = json::object{
        {"availMem", r.availableMb * kMiB}, {"totalMem", static_cast<int64_t>(r.memoryMb) * kMiB},
        {"threshold", 216 * kMiB},          {"lowMemory", false},
        {"isLowRamDevice", r.lowRam},
    };
  }
  return d;
}

}  // namespace

const std::vector<DeviceChoice>& DeviceChoices() {
  // Built on first use and kept until the program ends, so the pointers FindDevice returns stay
  // valid and callers do not own them.
  static const std::vector<DeviceChoice> kChoices = [] {
    std::vector<DeviceChoice> choices;
    for (const Row& r : kRows) choices.push_back({r.name, r.description, MakeDevice(r)});
    return choices;
  }();
  return kChoices;
}

// The match is exact and case-sensitive: "Android-low" finds nothing.
const DeviceChoice* FindDevice(std::string_view name) {
  for (const DeviceChoice& c : DeviceChoices()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace tn::host

#pragma once
// System information from the device profile the module was created with, and the
// screen whose resolution the module may change.
//
//   const DeviceProfile& d = SystemInfo::Device();
//   if (d.androidMemoryInfo) { ... }

#include <cstdint>
#include <optional>
#include <string>

namespace tn::engine {

struct AndroidMemoryInfo {
  int64_t availMem = 0;   // bytes
  int64_t totalMem = 0;   // bytes
  int64_t threshold = 0;  // bytes
  bool lowMemory = false;
  bool isLowRamDevice = false;
};

struct DeviceProfile {
  std::string platform = "Linux";  // Android, iOS, Linux, Windows, OSX
  std::string model = "Generic";
  int systemMemoryMb = 4096;
  int processorCount = 4;
  std::string graphicsDeviceType = "Null";  // OpenGLES2, OpenGLES3, Vulkan, Metal, Direct3D11, Null
  int graphicsMemoryMb = 1024;
  int screenWidth = 1920;
  int screenHeight = 1080;
  std::string buildGuid;
  bool isEditor = false;
  std::optional<AndroidMemoryInfo> androidMemoryInfo;
};

// Reads the current engine's profile. Thread safety: any thread (the profile is fixed).
class SystemInfo {
 public:
  static const DeviceProfile& Device();
  static bool IsAndroid() { return Device().platform == "Android"; }
};

// The screen: its current size and the resolution the module asked for.
// Thread safety: main thread only.
class Screen {
 public:
  static int width();
  static int height();
  static void SetResolution(int width, int height, bool fullScreen);
};

}  // namespace tn::engine

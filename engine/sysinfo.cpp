/*
 * Answers device and screen queries from the engine. Device falls back to a default-constructed
 * profile when no engine is current, whereas the Screen calls go straight through
 * Engine::Instance().
 */
#include "engine/sysinfo.h"

#include "engine/engine.h"

namespace tn::engine {

const DeviceProfile& SystemInfo::Device() {
  static const DeviceProfile kDefault;
  const Engine* engine = Engine::Current();
  return engine ? engine->device() : kDefault;
}

int Screen::width() { return Engine::Instance().screenWidth(); }
int Screen::height() { return Engine::Instance().screenHeight(); }
void Screen::SetResolution(int width, int height, bool /*fullScreen*/) {
  Engine::Instance().SetResolution(width, height);
}

}  // namespace tn::engine

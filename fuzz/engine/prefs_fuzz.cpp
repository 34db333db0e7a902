// The preferences file as a damaged disk may hold it: the store loads what it can (or
// keeps the file aside), and what it then saves loads again as it is, never as damaged.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/log.h"
#include "engine/prefs.h"
#include "tests/support/memory_file_system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tn::engine::Console::SetSink([](int, std::string_view) {});
  auto files = std::make_shared<tn::test::MemoryFileSystem>();
  const std::filesystem::path file = "/data/player_prefs.json";
  const std::filesystem::path aside = "/data/player_prefs.json.corrupt";
  files->AddFile(file, std::string(reinterpret_cast<const char*>(data), size));
  tn::engine::PrefsStore loaded(file, files);
  loaded.SetInt("fuzz.extra", 1);  // a save always writes
  if (!loaded.Save()) __builtin_trap();
  const auto saved = files->Contents(file);
  files->Remove(aside);
  tn::engine::PrefsStore again(file, files);
  if (files->Exists(aside) || again.GetInt("fuzz.extra") != 1) __builtin_trap();
  if (!again.Save() || files->Contents(file) != saved) __builtin_trap();
  tn::engine::Console::SetSink(nullptr);
  return 0;
}

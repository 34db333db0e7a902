/*
 * Finds and reads built test assemblies and keeps a process-wide list of texts, which assemblies
 * append to and tests take, under one mutex.
 */
#include "tests/coderuntime/test_support.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace {
std::mutex s_Mutex;
std::vector<std::string> s_Records;
}  // namespace

// Exported without name mangling so that loaded assemblies can bind to it by its plain name; the
// text is copied.
extern "C" __attribute__((visibility("default"))) void tn_test_record(const char* what) {
  std::lock_guard lock(s_Mutex);
  s_Records.emplace_back(what);
}

namespace tn::test {

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path TestAssembly(const std::string& target) {
  return std::filesystem::path(TN_TEST_ASSEMBLY_DIR) / (target + ".so");
}

std::vector<std::string> TakeRecords() {
  std::lock_guard lock(s_Mutex);
  // Returns the records and leaves an empty list in one locked step.
  return std::exchange(s_Records, {});
}

}  // namespace tn::test

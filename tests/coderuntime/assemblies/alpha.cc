// Test assembly "Alpha": a type shared with Beta, a pre-compile hook, a failing method
// and a component type.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/task.h"
#include "tests/coderuntime/assemblies/test_recorder.h"
#include "tovana/assembly.h"

// Deliberately outside an anonymous namespace: an inline variable of the assembly's own,
// which each loaded image must keep to itself.
namespace AlphaOwn {
inline int s_Calls = 0;
}

namespace {

std::vector<int> s_Table;

void CountCalls() { tn_test_record(std::to_string(++AlphaOwn::s_Calls).c_str()); }

void Which() { tn_test_record("alpha"); }
void Fail() { throw std::runtime_error("alpha failed on purpose"); }
void CountTable() { tn_test_record(std::to_string(s_Table.size()).c_str()); }

// Where this image finds the engine's process-wide task state.
void RecordTaskStateAddress() {
  tn_test_record(
      std::to_string(reinterpret_cast<std::uintptr_t>(&tn::engine::detail::g_CurrentWaitQueues))
          .c_str());
}

bool BuildTable() {
  if (!s_Table.empty()) return false;
  for (int i = 0; i < 1000; ++i) s_Table.push_back(i * i % 97);
  return true;
}

class AlphaComponent : public tn::engine::Component {
 protected:
  void Awake() override { tn_test_record("alpha component awake"); }
};

constexpr tn::code::MethodDefinition kShared[] = {{"Which", &Which}};
constexpr tn::code::MethodDefinition kWorker[] = {
    {"Fail", &Fail},
    {"CountTable", &CountTable},
    {"RecordTaskStateAddress", &RecordTaskStateAddress},
    {"CountCalls", &CountCalls}};
constexpr tn::code::TypeDefinition kTypes[] = {
    {"Shared.Type", kShared, nullptr},
    {"Alpha.Worker", kWorker, &BuildTable},
    {"GlobalAlpha", {}, nullptr},
};
constexpr tn::code::ComponentDefinition kComponents[] = {
    tn::code::ComponentOf<AlphaComponent>("AlphaComponent"),
};

}  // namespace

TN_DEFINE_ASSEMBLY("Alpha", kTypes, kComponents)

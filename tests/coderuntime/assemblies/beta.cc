// Test assembly "Beta": defines "Shared.Type" too, and no component types.
#include "tests/coderuntime/assemblies/test_recorder.h"
#include "tovana/assembly.h"

namespace {

void Which() { tn_test_record("beta"); }

constexpr tn::code::MethodDefinition kShared[] = {{"Which", &Which}};
constexpr tn::code::TypeDefinition kTypes[] = {
    {"Shared.Type", kShared, nullptr},
    {"Beta.Only", kShared, nullptr},
};

}  // namespace

TN_DEFINE_ASSEMBLY("Beta", kTypes, {})

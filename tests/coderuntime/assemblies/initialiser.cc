// Test assembly "Initialiser": its static initialiser asks the runtime for the loaded
// assemblies while the runtime is still loading it.
#include <string>

#include "coderuntime/runtime.h"
#include "tests/coderuntime/assemblies/test_recorder.h"
#include "tovana/assembly.h"

namespace {

const bool s_Listed = [] {
  tn_test_record(("listed " + std::to_string(tn::code::Runtime::GetAssemblies().size())).c_str());
  return true;
}();

}  // namespace

TN_DEFINE_ASSEMBLY("Initialiser", {}, {})

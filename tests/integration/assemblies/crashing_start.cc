// A hot-update assembly whose start crashes the process, as a native fault in content
// does: the launch is killed before its logo completion.

#include <cstdlib>

#include "tovana/assembly.h"

namespace {

[[noreturn]] void StartThenCrash() { std::abort(); }

constexpr tn::code::MethodDefinition kPrefetchMethods[] = {{"Start", &StartThenCrash}};

constexpr tn::code::TypeDefinition kTypes[] = {
    {"TovaCommon.NewGameHomeOfflineBundlePrefetch", kPrefetchMethods, nullptr},
};

}  // namespace

TN_DEFINE_ASSEMBLY("HotUpdate", kTypes, {})

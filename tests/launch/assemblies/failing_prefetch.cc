// A stand-in for a hot-update assembly whose home prefetch entry fails as it starts.

#include <stdexcept>

#include "tovana/assembly.h"

namespace {

void StartThenFail() { throw std::runtime_error("offline bundle index is unreadable"); }

constexpr tn::code::MethodDefinition kPrefetchMethods[] = {{"Start", &StartThenFail}};

constexpr tn::code::TypeDefinition kTypes[] = {
    {"TovaCommon.NewGameHomeOfflineBundlePrefetch", kPrefetchMethods, nullptr},
};

}  // namespace

TN_DEFINE_ASSEMBLY("HotUpdate", kTypes, {})

#pragma once
// The hot-update types the launch pre-compiles. Each builds the tables its views and
// controllers need on first use; its pre-compile hook builds them ahead of that, and its
// static "LogSummary" writes what it holds to the console.

#include <span>

#include "tovana/assembly.h"

namespace TovaCommon {

std::span<const tn::code::TypeDefinition> WarmupTypes();

}  // namespace TovaCommon

#pragma once
// The failure of loading an assembly: bytes that are not a loadable shared object for
// this machine, a shared object that is not a hot-update assembly, or a malformed table.
// Its message is complete and meant for the launch log.

#include <stdexcept>
#include <string>

#include "engine/failure.h"

namespace tn::code {

class AssemblyLoadError : public std::runtime_error, public engine::TracedFailure {
 public:
  explicit AssemblyLoadError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tn::code

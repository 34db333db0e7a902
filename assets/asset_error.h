#pragma once
// AssetError: the one failure type of the asset-package library; its message is the
// clear error text that operations and handles report.

#include <stdexcept>
#include <string>

namespace tn::assets {

class AssetError : public std::runtime_error {
 public:
  explicit AssetError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tn::assets

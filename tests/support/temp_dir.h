#pragma once
// TempDir: a fresh folder under the system's temporary folder, removed with everything in
// it when the test ends.
//
//   tn::test::TempDir dir("tn_assets");
//   WriteText(dir.path() / "recipe.json", "...");

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace tn::test {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "tn_test") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
    m_Path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_Path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return m_Path; }

 private:
  std::filesystem::path m_Path;
};

}  // namespace tn::test

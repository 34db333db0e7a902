// tn-pack end to end: keygen, build, builtin, verify, and one clear line on standard
// error with a non-zero exit for every kind of bad input.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "assets/file_util.h"
#include "assets/manifest.h"

namespace {

namespace fs = std::filesystem;

struct Result {
  int exitCode;
  std::string stderrText;
};

Result RunPack(const std::string& args) {
  const std::string command = std::string(TN_PACK) + " " + args + " 2>&1 >/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class TnPackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tn_pack_XXXXXX").string();
    m_Dir = ::mkdtemp(pattern.data());
    Write(m_Dir / "content/code.dll", "machine code");
    Write(m_Dir / "content/home.json", R"({"name":"HomePage","objects":[{"name":"Root"}]})");
    Write(m_Dir / "content/recipe.json",
          R"({"package":"DefaultPackage","assets":[)"
          R"({"location":"HotUpdate.dll","kind":"raw","file":"code.dll"},)"
          R"({"location":"HomePage","kind":"scene","file":"home.json","bundle":"scenes"}]})");
    ASSERT_EQ(RunPack("keygen " + P("priv.pem") + " " + P("pub.pem")).exitCode, 0);
    ASSERT_EQ(RunPack("build " + P("content/recipe.json") + " --version 3 --key " + P("priv.pem") +
                      " --out " + P("root"))
                  .exitCode,
              0);
  }
  void TearDown() override { fs::remove_all(m_Dir); }

  std::string P(const std::string& rel) const { return (m_Dir / rel).string(); }
  std::string Verify(const std::string& key = "pub.pem") {
    const Result r = RunPack("verify " + P("root") +
                             " --package DefaultPackage --version 3 --public-key " + P(key));
    return r.exitCode == 0 ? "ok" : r.stderrText;
  }
  static void ExpectOneErrorLine(const Result& r, const std::string& part) {
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(std::count(r.stderrText.begin(), r.stderrText.end(), '\n'), 1) << r.stderrText;
    EXPECT_NE(r.stderrText.find(part), std::string::npos) << r.stderrText;
  }

  fs::path m_Dir;
};

TEST_F(TnPackTest, BuildsABuiltInCopyThatVerifies) {
  EXPECT_EQ(Verify(), "ok");
  ASSERT_EQ(RunPack("builtin " + P("root") + " --package DefaultPackage --version 3 --out " +
                    P("builtin"))
                .exitCode,
            0);
  EXPECT_EQ(tn::assets::ReadWholeFile(m_Dir / "builtin/InnerResourceVersion", 100), "3");
  EXPECT_EQ(tn::assets::ParseVersionFile(tn::assets::ReadWholeFile(
                m_Dir / "builtin/DefaultPackage/DefaultPackage.version", 100)),
            "3");
  const Result r = RunPack("verify " + P("builtin") +
                           " --package DefaultPackage --version 3 --public-key " + P("pub.pem"));
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
}

TEST_F(TnPackTest, VerifyRejectsAFlippedByteAnywhereAndAForeignKey) {
  const fs::path folder = m_Dir / "root/DefaultPackage";
  const std::string manifestText =
      tn::assets::ReadWholeFile(folder / "DefaultPackage_3.manifest", 1 << 20);
  const auto manifest = tn::assets::PackageManifest::Parse(manifestText, "DefaultPackage", "3");
  const fs::path code =
      folder / manifest.bundles[manifest.FindAsset("HotUpdate.dll")->bundleIndex].file;
  const std::string codeBytes = tn::assets::ReadWholeFile(code, 1 << 20);

  std::string flipped = codeBytes;
  flipped.back() ^= 1;
  Write(code, flipped);
  EXPECT_NE(Verify().find("hash mismatch"), std::string::npos);
  Write(code, codeBytes);

  std::string badManifest = manifestText;
  badManifest[badManifest.find("HomePage")] = 'h';
  Write(folder / "DefaultPackage_3.manifest", badManifest);
  EXPECT_NE(Verify().find("signature mismatch"), std::string::npos);
  Write(folder / "DefaultPackage_3.manifest", manifestText);

  ASSERT_EQ(RunPack("keygen " + P("other.pem") + " " + P("other.pub")).exitCode, 0);
  EXPECT_NE(Verify("other.pub").find("signature mismatch"), std::string::npos);
  EXPECT_EQ(Verify(), "ok");
}

TEST_F(TnPackTest, BuildAndBuiltinReplaceACorruptedBundleAndBuiltinRefusesACorruptedSource) {
  const fs::path folder = m_Dir / "root/DefaultPackage";
  const auto manifest = tn::assets::PackageManifest::Parse(
      tn::assets::ReadWholeFile(folder / "DefaultPackage_3.manifest", 1 << 20), "DefaultPackage",
      "3");
  const std::string code = manifest.bundles[manifest.FindAsset("HotUpdate.dll")->bundleIndex].file;
  auto flipLastByte = [](const fs::path& path) {
    std::string bytes = tn::assets::ReadWholeFile(path, 1 << 20);
    bytes.back() ^= 1;
    Write(path, bytes);
  };
  const std::string build = "build " + P("content/recipe.json") + " --version 3 --key " +
                            P("priv.pem") + " --out " + P("root");
  const std::string builtin =
      "builtin " + P("root") + " --package DefaultPackage --version 3 --out " + P("builtin");
  auto verifyBuiltin = [&] {
    const Result r = RunPack("verify " + P("builtin") +
                             " --package DefaultPackage --version 3 --public-key " + P("pub.pem"));
    return r.exitCode == 0 ? "ok" : r.stderrText;
  };

  // Same name, same size, other bytes: the rebuild replaces it.
  flipLastByte(folder / code);
  ASSERT_EQ(RunPack(build).exitCode, 0);
  EXPECT_EQ(Verify(), "ok");

  ASSERT_EQ(RunPack(builtin).exitCode, 0);
  flipLastByte(m_Dir / "builtin/DefaultPackage" / code);
  ASSERT_EQ(RunPack(builtin).exitCode, 0);
  EXPECT_EQ(verifyBuiltin(), "ok");

  // A corrupted source is never laid out; a good copy already there is kept.
  flipLastByte(folder / code);
  EXPECT_EQ(RunPack(builtin).exitCode, 0);
  EXPECT_EQ(verifyBuiltin(), "ok");
  fs::remove_all(m_Dir / "builtin");
  ExpectOneErrorLine(RunPack(builtin), "hash mismatch");
  EXPECT_FALSE(fs::exists(m_Dir / "builtin/DefaultPackage" / code));
  for (const auto& entry : fs::directory_iterator(m_Dir / "builtin/DefaultPackage")) {
    EXPECT_EQ(entry.path().extension(), ".bundle") << "left behind: " << entry.path();
  }
}

TEST_F(TnPackTest, BuildRefusesABundleOverTheFormatsLimitBeforeWritingAnything) {
  // Sparse files: sizes of gigabytes that take no disk and are never read.
  auto sparse = [&](const std::string& name, uint64_t size) {
    Write(m_Dir / "content" / name, "");
    fs::resize_file(m_Dir / "content" / name, size);
  };
  const uint64_t gib = uint64_t{1} << 30;
  sparse("a.bin", gib * 5 / 2);
  sparse("b.bin", gib * 5 / 2);
  sparse("c.bin", 4 * gib);
  Write(m_Dir / "content/two.json",
        R"({"package":"DefaultPackage","assets":[)"
        R"({"location":"a","kind":"raw","file":"a.bin","bundle":"big"},)"
        R"({"location":"b","kind":"raw","file":"b.bin","bundle":"big"}]})");
  // 4 GiB of payload and the table on top of it.
  Write(m_Dir / "content/one.json",
        R"({"package":"DefaultPackage","assets":[{"location":"c","kind":"raw","file":"c.bin"}]})");
  const std::string tail = " --version 4 --key " + P("priv.pem") + " --out " + P("root");
  ExpectOneErrorLine(RunPack("build " + P("content/two.json") + tail),
                     "bundle \"big\" would be 5368709172 bytes in 2 assets, more than a bundle "
                     "may hold (4294967296 bytes)");
  ExpectOneErrorLine(RunPack("build " + P("content/one.json") + tail),
                     "more than a bundle may hold");
  EXPECT_FALSE(fs::exists(m_Dir / "root/DefaultPackage/DefaultPackage_4.manifest"));
  for (const auto& entry : fs::directory_iterator(m_Dir / "root/DefaultPackage")) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
}

TEST_F(TnPackTest, BadRecipesAndArgumentsGetOneClearLine) {
  Write(
      m_Dir / "content/bad_kind.json",
      R"({"package":"DefaultPackage","assets":[{"location":"a","kind":"exe","file":"code.dll"}]})");
  Write(
      m_Dir / "content/missing.json",
      R"({"package":"DefaultPackage","assets":[{"location":"a","kind":"raw","file":"gone.bin"}]})");
  Write(
      m_Dir / "content/bad_scene.json",
      R"({"package":"DefaultPackage","assets":[{"location":"a","kind":"scene","file":"code.dll"}]})");
  Write(m_Dir / "content/not_json.json", "{");
  const std::string tail = " --version 4 --key " + P("priv.pem") + " --out " + P("root");
  ExpectOneErrorLine(RunPack("build " + P("content/bad_kind.json") + tail), "unknown kind \"exe\"");
  ExpectOneErrorLine(RunPack("build " + P("content/missing.json") + tail), "file not found");
  ExpectOneErrorLine(RunPack("build " + P("content/bad_scene.json") + tail), "invalid JSON");
  ExpectOneErrorLine(RunPack("build " + P("content/not_json.json") + tail), "invalid JSON");
  ExpectOneErrorLine(RunPack("build " + P("content/recipe.json") + " --version ../x --key " +
                             P("priv.pem") + " --out " + P("root")),
                     "invalid version");
  ExpectOneErrorLine(
      RunPack("build " + P("content/recipe.json") + " --version 4 --out " + P("root")),
      "missing option --key");
  ExpectOneErrorLine(RunPack("build " + P("content/recipe.json") + " --version 4 --key " +
                             P("pub.pem") + " --out " + P("root")),
                     "private key");
  ExpectOneErrorLine(RunPack("frobnicate"), "unknown command");
  // Nothing of version 4 was written by the failed builds.
  EXPECT_FALSE(fs::exists(m_Dir / "root/DefaultPackage/DefaultPackage_4.manifest"));
}

}  // namespace

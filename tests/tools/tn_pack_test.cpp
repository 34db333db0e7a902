// tn-pack end to end: keygen, build, builtin, verify, and one clear line on standard
// error with a non-zero exit for every kind of bad input.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "assets/bundle.h"
#include "assets/crypto.h"
#include "assets/file_util.h"
#include "assets/manifest.h"
#include "assets/names.h"

namespace {

namespace fs = std::filesystem;

// What tn-pack wrote, read back from the disk.
std::string ReadFile(const fs::path& path, uint64_t maxBytes) {
  return tn::assets::ReadWholeFile(path, maxBytes, *tn::engine::PosixFileSystem::Instance());
}

struct Result {
  int exitCode;
  std::string stderrText;
};

// Standard error, or with wantStdout standard output.
Result RunPack(const std::string& args, bool wantStdout = false) {
  const std::string command =
      std::string(TN_PACK) + " " + args + (wantStdout ? " 2>/dev/null" : " 2>&1 >/dev/null");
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
  EXPECT_EQ(ReadFile(m_Dir / "builtin/InnerResourceVersion", 100), "3");
  EXPECT_EQ(tn::assets::ParseVersionFile(
                ReadFile(m_Dir / "builtin/DefaultPackage/DefaultPackage.version", 100)),
            "3");
  const Result r = RunPack("verify " + P("builtin") +
                           " --package DefaultPackage --version 3 --public-key " + P("pub.pem"));
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
}

TEST_F(TnPackTest, VerifyRejectsAFlippedByteAnywhereAndAForeignKey) {
  const fs::path folder = m_Dir / "root/DefaultPackage";
  const std::string manifestText = ReadFile(folder / "DefaultPackage_3.manifest", 1 << 20);
  const auto manifest = tn::assets::PackageManifest::Parse(manifestText, "DefaultPackage", "3");
  const fs::path code =
      folder / manifest.bundles[manifest.FindAsset("HotUpdate.dll")->bundleIndex].file;
  const std::string codeBytes = ReadFile(code, 1 << 20);

  std::string flipped = codeBytes;
  flipped.back() ^= 1;
  Write(code, flipped);
  EXPECT_NE(Verify().find("hash mismatch"), std::string::npos);
  Write(code, codeBytes);

  std::string badManifest = manifestText;
  badManifest[badManifest.find("HomePage")] = 'h';
  Write(folder / "DefaultPackage_3.manifest", badManifest);
  // The signature cannot tell a changed manifest from a foreign key; the text names both.
  EXPECT_EQ(Verify(),
            "tn-pack: signature mismatch: DefaultPackage_3.manifest was changed after signing, "
            "or was signed by another key\n");
  Write(folder / "DefaultPackage_3.manifest", manifestText);

  ASSERT_EQ(RunPack("keygen " + P("other.pem") + " " + P("other.pub")).exitCode, 0);
  EXPECT_NE(Verify("other.pub").find("signature mismatch"), std::string::npos);
  EXPECT_EQ(Verify(), "ok");
}

TEST_F(TnPackTest, BuildAndBuiltinReplaceACorruptedBundleAndBuiltinRefusesACorruptedSource) {
  const fs::path folder = m_Dir / "root/DefaultPackage";
  const auto manifest = tn::assets::PackageManifest::Parse(
      ReadFile(folder / "DefaultPackage_3.manifest", 1 << 20), "DefaultPackage", "3");
  const std::string code = manifest.bundles[manifest.FindAsset("HotUpdate.dll")->bundleIndex].file;
  auto flipLastByte = [](const fs::path& path) {
    std::string bytes = ReadFile(path, 1 << 20);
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

TEST_F(TnPackTest, VerifyChecksTheVersionFileAndListsBundlesNoManifestNames) {
  const fs::path folder = m_Dir / "root/DefaultPackage";
  const fs::path versionFile = folder / "DefaultPackage.version";
  const struct {
    const char* content;  // nullptr: no version file
    const char* error;
  } cases[] = {
      {nullptr, "missing file"},
      {"", "the version file is empty"},
      {"../3", "invalid version"},
      {"4\n", "the version file names 4, which does not verify"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "(none)");
    fs::remove(versionFile);
    if (c.content) Write(versionFile, c.content);
    ExpectOneErrorLine(
        RunPack("verify " + P("root") + " --package DefaultPackage --version 3 --public-key " +
                P("pub.pem")),
        c.error);
  }
  // A newer version built into the folder: the version file names it, and 3 still verifies.
  Write(m_Dir / "content/code.dll", "newer machine code");
  ASSERT_EQ(RunPack("build " + P("content/recipe.json") + " --version 4 --key " + P("priv.pem") +
                    " --out " + P("root"))
                .exitCode,
            0);
  EXPECT_EQ(Verify(), "ok");
  // A signed manifest that does not verify against the key is no version to boot.
  Write(folder / "DefaultPackage_4.manifest.sig", std::string(128, '0') + "\n");
  EXPECT_NE(Verify().find("names 4, which does not verify: signature mismatch"), std::string::npos);
  fs::remove(folder / "DefaultPackage_4.manifest");
  fs::remove(folder / "DefaultPackage_4.manifest.sig");
  Write(versionFile, "3\n");

  // Version 4's code bundle is now named by no manifest: listed, not refused.
  const std::string verify =
      "verify " + P("root") + " --package DefaultPackage --version 3 --public-key " + P("pub.pem");
  const Result r = RunPack(verify, true);  // standard output in stderrText
  EXPECT_EQ(r.exitCode, 0);
  size_t listed = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!tn::assets::IsBundleFileName(name)) continue;
    const bool named =
        ReadFile(folder / "DefaultPackage_3.manifest", 1 << 20).find(name) != std::string::npos;
    const bool reported =
        r.stderrText.find("not named by any manifest: " + name + "\n") != std::string::npos;
    EXPECT_EQ(reported, !named) << name << "\n" << r.stderrText;
    listed += reported;
  }
  EXPECT_EQ(listed, 1u);
}

TEST_F(TnPackTest, VerifyRefusesABundleWithTwoEntriesForALocationOrAnUnlistedEntry) {
  const auto key =
      tn::assets::Ed25519PrivateKey::FromPemText(ReadFile(m_Dir / "priv.pem", 1 << 16));
  const fs::path folder = m_Dir / "root/DefaultPackage";
  // Writes version 5: one bundle "code" of the given entries, whose manifest lists only
  // HotUpdate.dll in it, signed with the real key.
  auto writeVersion5 = [&](const std::vector<std::string>& locations) {
    tn::assets::BundleWriter w;
    for (const std::string& location : locations) {
      w.Add(location, tn::assets::AssetKind::Raw, "bytes of " + location);
    }
    const std::string bytes = w.Finish();
    tn::assets::PackageManifest m;
    m.package = "DefaultPackage";
    m.version = "5";
    const std::string hash = tn::assets::Sha256Hex(bytes);
    m.bundles.push_back({"code", tn::assets::BundleFileName(hash), hash, bytes.size(), true});
    m.assets.push_back({"HotUpdate.dll", tn::assets::AssetKind::Raw, 0});
    m.RebuildIndex();
    Write(folder / m.bundles[0].file, bytes);
    const std::string text = m.ToJson();
    Write(folder / "DefaultPackage_5.manifest", text);
    Write(folder / "DefaultPackage_5.manifest.sig",
          tn::assets::FormatSignatureFile(key.Sign(text)));
    Write(folder / "DefaultPackage.version", "5\n");
  };
  const std::string verify5 =
      "verify " + P("root") + " --package DefaultPackage --version 5 --public-key " + P("pub.pem");
  writeVersion5({"HotUpdate.dll"});
  ASSERT_EQ(RunPack(verify5).exitCode, 0) << RunPack(verify5).stderrText;
  writeVersion5({"HotUpdate.dll", "HotUpdate.dll"});
  ExpectOneErrorLine(RunPack(verify5), "holds two entries for \"HotUpdate.dll\"");
  writeVersion5({"HotUpdate.dll", "Extra.dll"});
  ExpectOneErrorLine(RunPack(verify5),
                     "holds \"Extra.dll\", which its manifest does not list in it");
}

// Every broken recipe or asset file is one line that names the recipe, the asset and its
// file, and says where and what: JSON errors with their line and column.
TEST_F(TnPackTest, BrokenRecipesAndFilesGetOneLineNamingThePlace) {
  fs::create_directories(m_Dir / "content/folder");
  Write(m_Dir / "content/broken_scene.json", "{\"name\": \"HomePage\",\n \"objects\": [oops]}");
  const std::string recipeStart = R"({"package":"DefaultPackage","assets":[)";
  const std::string content = P("content");
  const struct {
    const char* what;
    std::string recipe;
    std::string error;  // after "tn-pack: recipe <path>: "
  } cases[] = {
      {"JSON cut short", recipeStart, "invalid JSON at line 1, column 39 (incomplete JSON)"},
      {"a syntax error on line 2",
       "{\"package\": \"DefaultPackage\",\n  \"assets\": [{\"location\": \"a\" \"kind\": "
       "\"raw\"}]}",
       "invalid JSON at line 2, column 31 (syntax error)"},
      {"no assets", recipeStart + "]}", "\"assets\" is empty; a package needs at least one asset"},
      {"an unknown kind", recipeStart + R"({"location":"a","kind":"exe","file":"code.dll"}]})",
       "asset \"a\" has unknown kind \"exe\" (raw, shaderVariants, scene or template)"},
      {"a missing file", recipeStart + R"({"location":"a","kind":"raw","file":"gone.bin"}]})",
       "asset \"a\" file not found: " + content + "/gone.bin"},
      {"a folder", recipeStart + R"({"location":"a","kind":"raw","file":"folder"}]})",
       "asset \"a\" file " + content + "/folder is a folder; name the file in it to pack"},
      {"a scene that is not JSON",
       recipeStart + R"({"location":"HomePage","kind":"scene","file":"code.dll"}]})",
       "asset \"HomePage\" (file " + content +
           "/code.dll): invalid JSON at line 1, column 1 (syntax error)"},
      {"a scene with a syntax error",
       recipeStart + R"({"location":"HomePage","kind":"scene","file":"broken_scene.json"}]})",
       "asset \"HomePage\" (file " + content +
           "/broken_scene.json): invalid JSON at line 2, column 14 (syntax error)"},
      {"a scene of the wrong shape",
       recipeStart + R"({"location":"HomePage","kind":"scene","file":"recipe.json"}]})",
       "asset \"HomePage\" (file " + content + "/recipe.json): \"objects\" is not an array"},
  };
  const std::string tail = " --version 4 --key " + P("priv.pem") + " --out " + P("root");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write(m_Dir / "content/broken.json", c.recipe);
    const Result r = RunPack("build " + P("content/broken.json") + tail);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.stderrText, "tn-pack: recipe " + P("content/broken.json") + ": " + c.error + "\n");
  }
  ExpectOneErrorLine(RunPack("build " + P("content") + tail),
                     "recipe: a folder, not a file: " + P("content"));
  ExpectOneErrorLine(RunPack("build " + P("content/recipe.json") + " --version ../x --key " +
                             P("priv.pem") + " --out " + P("root")),
                     "invalid version");
  ExpectOneErrorLine(RunPack("build " + P("content/recipe.json") + " --version 4 --key " +
                             P("pub.pem") + " --out " + P("root")),
                     "private key");
  // Nothing of version 4 was written by the failed builds.
  EXPECT_FALSE(fs::exists(m_Dir / "root/DefaultPackage/DefaultPackage_4.manifest"));
}

// A member the format does not know is most likely misspelt: the build goes on, and says
// which one, where, and the name it is closest to.
TEST_F(TnPackTest, UnknownRecipeMembersAreWarningsThatNameTheirPlace) {
  Write(m_Dir / "content/typo.json",
        R"({"package":"DefaultPackage","comment":"demo","assets":[)"
        R"({"location":"HotUpdate.dll","kind":"raw","file":"code.dll","bundel":"code"}]})");
  const Result r = RunPack("build " + P("content/typo.json") + " --version 4 --key " +
                           P("priv.pem") + " --out " + P("root"));
  EXPECT_EQ(r.exitCode, 0);
  const std::string recipe = "tn-pack: warning: recipe " + P("content/typo.json") + ": ";
  EXPECT_EQ(r.stderrText,
            recipe + "the recipe has an unknown member \"comment\", ignored\n" + recipe +
                "assets[0] has an unknown member \"bundel\", ignored (did you mean \"bundle\"?)\n");
  EXPECT_TRUE(fs::exists(m_Dir / "root/DefaultPackage/DefaultPackage_4.manifest"));
}

// A bad command line is refused before anything is read, with the command's usage line;
// each command's --help shows its own.
TEST_F(TnPackTest, CommandLineMistakesGetTheUsageLineAndEachCommandHasHelp) {
  const std::string buildUsage =
      "usage: tn-pack build RECIPE.json --version V --key PRIVATE.pem --out ROOT "
      "(tn-pack build --help for more)\n";
  const struct {
    std::string args;
    std::string err;
  } mistakes[] = {
      {"build " + P("content/recipe.json") + " --version 4 --out " + P("root"),
       "tn-pack build: missing option --key\n" + buildUsage},
      {"build " + P("content/recipe.json") + " --version=4 --key=" + P("priv.pem") + " --out " +
           P("root") + " --relase 2",
       "tn-pack build: unknown option --relase\n" + buildUsage},
      {"frobnicate",
       "tn-pack: unknown command \"frobnicate\"\nusage: tn-pack COMMAND [options] (tn-pack "
       "--help for more)\n"},
  };
  for (const auto& m : mistakes) {
    SCOPED_TRACE(m.args);
    const Result r = RunPack(m.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.stderrText, m.err);
  }
  EXPECT_FALSE(fs::exists(m_Dir / "root/DefaultPackage/DefaultPackage_4.manifest"));

  const struct {
    const char* command;
    const char* usage;
  } pages[] = {
      {"", "usage: tn-pack COMMAND [options]\n"},
      {"keygen", "usage: tn-pack keygen PRIVATE.pem PUBLIC.pem\n"},
      {"build", "usage: tn-pack build RECIPE.json --version V --key PRIVATE.pem --out ROOT\n"},
      {"builtin", "usage: tn-pack builtin ROOT --package NAME --version V --out BUILTIN\n"},
      {"verify", "usage: tn-pack verify ROOT --package NAME --version V --public-key PUBLIC.pem\n"},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.command);
    const Result r = RunPack(std::string(page.command) + " --help", true);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.stderrText.starts_with(page.usage)) << r.stderrText;
  }
  // The same options written with an equals sign build.
  const Result built = RunPack("build " + P("content/recipe.json") +
                               " --version=4 --key=" + P("priv.pem") + " --out=" + P("root"));
  EXPECT_EQ(built.exitCode, 0) << built.stderrText;
}

}  // namespace

// tn-pack end to end: keygen, build, builtin, verify, and one clear line on standard
// error with a non-zero exit for every kind of bad input.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "assets/bundle.h"
#include "assets/crypto.h"
#include "assets/file_util.h"
#include "assets/manifest.h"
#include "assets/names.h"
#include "assets/package/release_document.h"

namespace {

namespace fs = std::filesystem;

// What tn-pack wrote, read back from the disk.
std::string ReadFile(const fs::path& path, uint64_t maxBytes) {
  // tn-pack runs as a process of its own, so its results are read from the operating system's file
  // system and not from an in-memory one.
  return tn::assets::ReadWholeFile(path, maxBytes, *tn::engine::PosixFileSystem::Instance());
}

// Despite its name, stderrText holds standard output when RunPack was asked for that. The exit
// code is -1 when the process did not exit by itself, for instance when a signal ended it.
struct Result {
  int exitCode;
  std::string stderrText;
};

// Standard error, or with wantStdout standard output.
Result RunPack(const std::string& args, bool wantStdout = false) {
  // The order of the redirections matters: "2>&1 >/dev/null" first points standard error at the
  // pipe and then drops standard output, while the reverse order would drop both. The shell splits
  // args unquoted, so paths in them must hold no spaces or shell characters.
  const std::string command =
      std::string(TN_PACK) + " " + args + (wantStdout ? " 2>/dev/null" : " 2>&1 >/dev/null");
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  // Read to the end before pclose, so that a long output cannot fill the pipe and be cut off.
  // fread returns 0 at the end, which stops the loop.
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = ::pclose(pipe);
  // pclose returns a wait status, not an exit code; the macros take it apart.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Makes missing parent folders and replaces a file that is there. The stream is a temporary, so it
// is flushed and closed at the end of its statement, before a following RunPack starts another
// process that reads the file.
void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Each test gets its own temporary folder with a recipe under content, a key pair, and version 3
// already built and signed under root. Tests then damage, rebuild or extend that state and run
// tn-pack on it again. Later builds mostly use version 4, so that they are not refused merely
// because version 3 is published.
class TnPackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters in place, hence a string of its own
    // that can be written to.
    std::string pattern = (fs::temp_directory_path() / "tn_pack_XXXXXX").string();
    m_Dir = ::mkdtemp(pattern.data());
    // The two assets end up in separate bundles: HomePage asks for "scenes" and HotUpdate.dll
    // names none. Several tests rely on this, changing code.dll and expecting the scene's bundle
    // to stay the same.
    Write(m_Dir / "content/code.dll", "machine code");
    Write(m_Dir / "content/home.json", R"({"name":"HomePage","objects":[{"name":"Root"}]})");
    Write(m_Dir / "content/recipe.json",
          R"({"package":"DefaultPackage","assets":[)"
          R"({"location":"HotUpdate.dll","kind":"raw","file":"code.dll"},)"
          R"({"location":"HomePage","kind":"scene","file":"home.json","bundle":"scenes"}]})");
    // The keys come first because the build signs with the private one. A failed ASSERT in SetUp
    // also keeps the test body from running on half a package.
    ASSERT_EQ(RunPack("keygen " + P("priv.pem") + " " + P("pub.pem")).exitCode, 0);
    ASSERT_EQ(RunPack("build " + P("content/recipe.json") + " --version 3 --key " + P("priv.pem") +
                      " --out " + P("root"))
                  .exitCode,
              0);
  }
  void TearDown() override { fs::remove_all(m_Dir); }

  std::string P(const std::string& rel) const { return (m_Dir / rel).string(); }
  // Checks version 3 under root, whatever other versions a test has built. The result is "ok" or
  // the whole error text, so one comparison covers both the exit code and the message. The key is
  // a path relative to the test's folder.
  std::string Verify(const std::string& key = "pub.pem") {
    const Result r = RunPack("verify " + P("root") +
                             " --package DefaultPackage --version 3 --public-key " + P(key));
    return r.exitCode == 0 ? "ok" : r.stderrText;
  }
  // Accepts any non-zero exit, so tests that care about 1 or 2 check the code themselves. Counting
  // line ends means that an additional warning or a second error fails too.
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
  // This file is compared byte for byte and holds the bare version, while the package's own
  // version file goes through ParseVersionFile first.
  EXPECT_EQ(ReadFile(m_Dir / "builtin/InnerResourceVersion", 100), "3");
  EXPECT_EQ(tn::assets::ParseVersionFile(
                ReadFile(m_Dir / "builtin/DefaultPackage/DefaultPackage.version", 100)),
            "3");
  // Verify() looks at root alone, so the copy needs its own command. The built-in folder has the
  // same layout, with the package's folder inside it, and so can stand where verify expects a
  // root.
  const Result r = RunPack("verify " + P("builtin") +
                           " --package DefaultPackage --version 3 --public-key " + P("pub.pem"));
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
}

TEST_F(TnPackTest, VerifyRejectsAFlippedByteAnywhereAndAForeignKey) {
  const fs::path folder = m_Dir / "root/DefaultPackage";
  const std::string manifestText = ReadFile(folder / "DefaultPackage_3.manifest", 1 << 20);
  // The bundle's file name is derived from its hash, so the test looks it up through the asset
  // instead of spelling it out.
  const auto manifest = tn::assets::PackageManifest::Parse(manifestText, "DefaultPackage", "3");
  const fs::path code =
      folder / manifest.bundles[manifest.FindAsset("HotUpdate.dll")->bundleIndex].file;
  const std::string codeBytes = ReadFile(code, 1 << 20);

  std::string flipped = codeBytes;
  // One changed bit in the last byte keeps name and size as they were, which leaves the hash as
  // the thing that can tell.
  flipped.back() ^= 1;
  Write(code, flipped);
  EXPECT_NE(Verify().find("hash mismatch"), std::string::npos);
  // Put back before the next step, so that each refusal has a single cause.
  Write(code, codeBytes);

  std::string badManifest = manifestText;
  // Lowering one letter keeps the length and the JSON valid, so the refusal has to come from the
  // signature and not from parsing.
  badManifest[badManifest.find("HomePage")] = 'h';
  Write(folder / "DefaultPackage_3.manifest", badManifest);
  // The signature cannot tell a changed manifest from a foreign key; the text names both.
  EXPECT_EQ(Verify(),
            "tn-pack: signature mismatch: DefaultPackage_3.manifest was changed after signing, "
            "or was signed by another key\n");
  Write(folder / "DefaultPackage_3.manifest", manifestText);

  // This time the manifest is intact and the key is foreign. The final check with the right key
  // shows that the earlier damage was fully undone and played no part in the mismatch.
  ASSERT_EQ(RunPack("keygen " + P("other.pem") + " " + P("other.pub")).exitCode, 0);
  EXPECT_NE(Verify("other.pub").find("signature mismatch"), std::string::npos);
  EXPECT_EQ(Verify(), "ok");
}

TEST_F(TnPackTest, BuildAndBuiltinReplaceACorruptedBundleAndBuiltinRefusesACorruptedSource) {
  const fs::path folder = m_Dir / "root/DefaultPackage";
  const auto manifest = tn::assets::PackageManifest::Parse(
      ReadFile(folder / "DefaultPackage_3.manifest", 1 << 20), "DefaultPackage", "3");
  const std::string code = manifest.bundles[manifest.FindAsset("HotUpdate.dll")->bundleIndex].file;
  // Flipping the same bit twice gives the old bytes back, so a call on a damaged file would mend
  // it. The steps below therefore depend on whether a rebuild has replaced the file in between.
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

  // The first run lays out a good copy and the second has to notice that the copy was damaged
  // since. A check of name and size alone would keep the bad file.
  ASSERT_EQ(RunPack(builtin).exitCode, 0);
  flipLastByte(m_Dir / "builtin/DefaultPackage" / code);
  ASSERT_EQ(RunPack(builtin).exitCode, 0);
  EXPECT_EQ(verifyBuiltin(), "ok");

  // A corrupted source is never laid out; a good copy already there is kept.
  flipLastByte(folder / code);
  // The source is damaged but the copy in builtin is still good, so there is nothing to take from
  // the source and the command succeeds. Once the copy is removed below, the same command has to
  // read the source and is refused.
  EXPECT_EQ(RunPack(builtin).exitCode, 0);
  EXPECT_EQ(verifyBuiltin(), "ok");
  fs::remove_all(m_Dir / "builtin");
  ExpectOneErrorLine(RunPack(builtin), "hash mismatch");
  EXPECT_FALSE(fs::exists(m_Dir / "builtin/DefaultPackage" / code));
  // The other bundle may already have been copied when the bad one is met. A manifest, a version
  // file or a temporary file must not be there, since any of them would make the folder look
  // further along than it is.
  for (const auto& entry : fs::directory_iterator(m_Dir / "builtin/DefaultPackage")) {
    EXPECT_EQ(entry.path().extension(), ".bundle") << "left behind: " << entry.path();
  }
}

TEST_F(TnPackTest, BuildRefusesABundleOverTheFormatsLimitBeforeWritingAnything) {
  // Sparse files: sizes of gigabytes that take no disk and are never read.
  auto sparse = [&](const std::string& name, uint64_t size) {
    // resize_file extends the empty file with a hole, which reads as zeros.
    Write(m_Dir / "content" / name, "");
    fs::resize_file(m_Dir / "content" / name, size);
  };
  const uint64_t gib = uint64_t{1} << 30;
  // Each file is 2.5 GiB and fits on its own; the sum is what goes over. Two of them make
  // 5368709120 bytes, and the 5368709172 in the expected message is 52 bytes more, for what the
  // bundle holds besides the payload. The arithmetic needs the 64-bit type, as 5 GiB does not fit
  // in 32 bits.
  sparse("a.bin", gib * 5 / 2);
  sparse("b.bin", gib * 5 / 2);
  // Exactly the limit of 4294967296 bytes, so a check that counted the payload alone would let it
  // pass.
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
  // A .tmp file here would mean that writing had begun before the size was checked.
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
  // The version asked for is 3 and stays intact throughout, so each refusal comes from the version
  // file. Removing the file first gives the nullptr case its missing file; for "4", no such
  // version has been built yet.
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
  // Only the manifest and its signature go; the bundle files of version 4 stay behind. The version
  // file has to return to 3 as well, or verify would stop at the missing version before it came to
  // list anything.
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
    // The folder also holds the manifest, its signature and the version file, which are not
    // bundles and are not expected in the list.
    if (!tn::assets::IsBundleFileName(name)) continue;
    const bool named =
        ReadFile(folder / "DefaultPackage_3.manifest", 1 << 20).find(name) != std::string::npos;
    const bool reported =
        r.stderrText.find("not named by any manifest: " + name + "\n") != std::string::npos;
    // Checked in both directions: a stray bundle has to be reported, and a bundle that version 3
    // uses must not be.
    EXPECT_EQ(reported, !named) << name << "\n" << r.stderrText;
    listed += reported;
  }
  // The one stray is the bundle of "newer machine code". The count also catches a loop that met no
  // bundle at all, where the comparison above would pass without checking anything.
  EXPECT_EQ(listed, 1u);
}

TEST_F(TnPackTest, VerifyRefusesABundleWithTwoEntriesForALocationOrAnUnlistedEntry) {
  // Signing with the fixture's own key makes the signature valid, so verify gets as far as the
  // entries inside the bundle.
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
    m.bundles.push_back(
        {"code", tn::assets::BundleFileName(hash), hash, bytes.size(), true, {}, 0});
    m.assets.push_back({"HotUpdate.dll", tn::assets::AssetKind::Raw, 0});
    // The assets were pushed straight into the vector, so the index is rebuilt before the manifest
    // is used.
    m.RebuildIndex();
    Write(folder / m.bundles[0].file, bytes);
    // The same string is written and signed, since the signature covers the exact bytes of the
    // file.
    const std::string text = m.ToJson();
    Write(folder / "DefaultPackage_5.manifest", text);
    Write(folder / "DefaultPackage_5.manifest.sig",
          tn::assets::FormatSignatureFile(key.Sign(text)));
    Write(folder / "DefaultPackage.version", "5\n");
  };
  const std::string verify5 =
      "verify " + P("root") + " --package DefaultPackage --version 5 --public-key " + P("pub.pem");
  // The well-formed bundle goes first as a control: it shows that a version made this way
  // verifies, so the two refusals after it come from the extra entry. Bundles of earlier calls
  // stay in the folder under their own hash names and do not disturb verify.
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
  // These 38 characters are a recipe cut off inside its list, so the error for incomplete JSON
  // points at column 39, one past the end.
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
  // A fresh version number keeps the rule about published versions out of these cases.
  const std::string tail = " --version 4 --key " + P("priv.pem") + " --out " + P("root");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write(m_Dir / "content/broken.json", c.recipe);
    const Result r = RunPack("build " + P("content/broken.json") + tail);
    // Bad content exits with 1, unlike a bad command line, which exits with 2. The text is
    // compared whole, so it also proves that a single line was printed.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.stderrText, "tn-pack: recipe " + P("content/broken.json") + ": " + c.error + "\n");
  }
  ExpectOneErrorLine(RunPack("build " + P("content") + tail),
                     "recipe: a folder, not a file: " + P("content"));
  // A version becomes part of file names, so one that climbs out of the package's folder is
  // refused.
  ExpectOneErrorLine(RunPack("build " + P("content/recipe.json") + " --version ../x --key " +
                             P("priv.pem") + " --out " + P("root")),
                     "invalid version");
  // The public key is a readable PEM file of the wrong kind, and the message has to say which kind
  // is needed.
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
  // Two warnings make two lines, the recipe's own member before that of the asset. "bundel" is
  // close enough to a known name for a suggestion and "comment" is not, so just one line carries a
  // question.
  EXPECT_EQ(r.stderrText,
            recipe + "the recipe has an unknown member \"comment\", ignored\n" + recipe +
                "assets[0] has an unknown member \"bundel\", ignored (did you mean \"bundle\"?)\n");
  EXPECT_TRUE(fs::exists(m_Dir / "root/DefaultPackage/DefaultPackage_4.manifest"));
}

// A bad command line is refused before anything is read, with the command's usage line;
// each command's --help shows its own.
TEST_F(TnPackTest, CommandLineMistakesGetTheUsageLineAndEachCommandHasHelp) {
  const std::string buildUsage =
      "usage: tn-pack build RECIPE.json --version V --key PRIVATE.pem --out ROOT [--release N] "
      "[--force] [--compress none|zstd] [--patch-from V0]... (tn-pack build --help for more)\n";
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
    // Exit code 2 sets a mistake on the command line apart from bad input files, which give 1.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.stderrText, m.err);
  }
  // The build lines above name a real recipe and root, so a build that started despite the mistake
  // would have left this manifest.
  EXPECT_FALSE(fs::exists(m_Dir / "root/DefaultPackage/DefaultPackage_4.manifest"));

  const struct {
    const char* command;
    const char* usage;
  } pages[] = {
      {"", "usage: tn-pack COMMAND [options]\n"},
      {"keygen", "usage: tn-pack keygen PRIVATE.pem PUBLIC.pem [--force]\n"},
      {"build",
       "usage: tn-pack build RECIPE.json --version V --key PRIVATE.pem --out ROOT [--release N] "
       "[--force] [--compress none|zstd] [--patch-from V0]...\n"},
      {"republish",
       "usage: tn-pack republish ROOT --package NAME --from V --version V2 --key PRIVATE.pem "
       "[--release N] [--force]\n"},
      {"builtin", "usage: tn-pack builtin ROOT --package NAME --version V --out BUILTIN\n"},
      {"verify", "usage: tn-pack verify ROOT --package NAME --version V --public-key KEYS.pem\n"},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.command);
    // Help goes to standard output, which RunPack returns in stderrText here. The empty command
    // gives the page of the tool itself.
    const Result r = RunPack(std::string(page.command) + " --help", true);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.stderrText.starts_with(page.usage)) << r.stderrText;
  }
  // The same options written with an equals sign build.
  const Result built = RunPack("build " + P("content/recipe.json") +
                               " --version=4 --key=" + P("priv.pem") + " --out=" + P("root"));
  EXPECT_EQ(built.exitCode, 0) << built.stderrText;
}

// A recipe names what the app loads to start; a version lacking one is never built.
TEST_F(TnPackTest, BuildRefusesAVersionThatLacksARequiredLocation) {
  const std::string assets =
      R"("assets":[{"location":"HotUpdate.dll","kind":"raw","file":"code.dll"},)"
      R"({"location":"HomePage","kind":"scene","file":"home.json","bundle":"scenes"}])";
  Write(m_Dir / "content/complete.json",
        R"({"package":"DefaultPackage",)" + assets +
            R"(,"requiredLocations":["HomePage","HotUpdate.dll"]})");
  Write(m_Dir / "content/lacking.json",
        R"({"package":"DefaultPackage",)" + assets +
            R"(,"requiredLocations":["HotUpdate.dll","GameTemplateAppBridge.dll","Gone"]})");
  Write(m_Dir / "content/not_a_list.json",
        R"({"package":"DefaultPackage",)" + assets + R"(,"requiredLocations":"HomePage"})");
  const std::string tail = " --version 4 --key " + P("priv.pem") + " --out " + P("root");
  // Both missing locations are named in one message, in the recipe's order, and HotUpdate.dll,
  // which is there, is not. A check that stopped at the first gap would fail here.
  ExpectOneErrorLine(RunPack("build " + P("content/lacking.json") + tail),
                     "lacks locations the app must load: GameTemplateAppBridge.dll, Gone; "
                     "refusing to build 4");
  ExpectOneErrorLine(RunPack("build " + P("content/not_a_list.json") + tail),
                     "\"requiredLocations\" is not an array");
  // Has to come before the complete recipe is built, since that build creates this very manifest.
  EXPECT_FALSE(fs::exists(m_Dir / "root/DefaultPackage/DefaultPackage_4.manifest"));
  EXPECT_EQ(RunPack("build " + P("content/complete.json") + tail).exitCode, 0);
  EXPECT_TRUE(fs::exists(m_Dir / "root/DefaultPackage/DefaultPackage_4.manifest"));
}

}  // namespace

namespace {

// Every file of a folder with its bytes: what a refusal must leave as it was.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  // Keyed by full path, so comparing two snapshots shows added, removed and changed files alike.
  // Empty folders and file times are not part of it.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().string()] = ReadFile(entry.path(), 1 << 20);
  }
  return files;
}

tn::assets::PackageManifest ManifestOf(const fs::path& folder, const std::string& version) {
  return tn::assets::PackageManifest::Parse(
      ReadFile(folder / ("DefaultPackage_" + version + ".manifest"), 1 << 20), "DefaultPackage",
      version);
}

TEST_F(TnPackTest, KeygenNeverReplacesAKeyWithoutForce) {
  // Covers the whole test folder, so a new key file anywhere in it counts as a change.
  const auto before = Snapshot(m_Dir);
  ExpectOneErrorLine(RunPack("keygen " + P("priv.pem") + " " + P("pub.pem")),
                     P("priv.pem") + " exists; pass --force to replace it");
  // Here the private key's path is free and the public one is taken. Both have to be checked
  // before either is written, or new.pem would be left without its public half.
  ExpectOneErrorLine(RunPack("keygen " + P("new.pem") + " " + P("pub.pem")),
                     P("pub.pem") + " exists; pass --force to replace it");
  EXPECT_EQ(Snapshot(m_Dir), before) << "a refused keygen writes nothing";
  EXPECT_EQ(Verify(), "ok");
  ASSERT_EQ(RunPack("keygen " + P("priv.pem") + " " + P("pub.pem") + " --force").exitCode, 0);
  EXPECT_NE(ReadFile(m_Dir / "priv.pem", 1 << 16), before.at(P("priv.pem")));
  // pub.pem now belongs to the new pair, while the manifest still carries the old key's signature.
  EXPECT_NE(Verify(), "ok") << "the package is signed by the replaced key";
}

// A published version is immutable: the same content, key and options again is a no-op
// (that mends a damaged bundle), anything else is refused with one line and writes
// nothing, and --force replaces it.
TEST_F(TnPackTest, APublishedVersionIsRebuiltOnlyWithTheSameContentKeyAndOptions) {
  const fs::path folder = m_Dir / "root/DefaultPackage";
  ASSERT_EQ(ManifestOf(folder, "3").release, 1u);
  // Ends in --key so that each use adds the key it wants to sign with.
  const std::string build =
      "build " + P("content/recipe.json") + " --version 3 --out " + P("root") + " --key ";
  const Result same = RunPack(build + P("priv.pem"), true);
  EXPECT_EQ(same.exitCode, 0);
  EXPECT_EQ(same.stderrText,
            "DefaultPackage 3 (release 1) is already published with this content, key and "
            "options: nothing to do\n");

  const auto manifest = ManifestOf(folder, "3");
  const fs::path code = folder / manifest.bundles[0].file;
  std::string damaged = ReadFile(code, 1 << 20);
  damaged.back() ^= 1;
  Write(code, damaged);
  // Mending is reported separately from the "nothing to do" above, so the output tells whether
  // files were touched.
  EXPECT_NE(RunPack(build + P("priv.pem"), true).stderrText.find("rewrote 1 bundle files"),
            std::string::npos);
  EXPECT_EQ(Verify(), "ok");

  ASSERT_EQ(RunPack("keygen " + P("other.pem") + " " + P("other_pub.pem")).exitCode, 0);
  // The same two assets with the same bytes, but in one bundle instead of two. The content is
  // equal, so the refusal has to name the layout.
  Write(m_Dir / "content/layout.json",
        R"({"package":"DefaultPackage","assets":[)"
        R"({"location":"HotUpdate.dll","kind":"raw","file":"code.dll","bundle":"all"},)"
        R"({"location":"HomePage","kind":"scene","file":"home.json","bundle":"all"}]})");
  struct Case {
    const char* what;
    std::function<void()> change;  // what makes the build different
    std::string args;
    std::string refusal;
    std::string keyAfter;  // the key the forced build signs with
  };
  const Case cases[] = {
      {"other content", [&] { Write(m_Dir / "content/code.dll", "other machine code"); },
       build + P("priv.pem"), "with other content", "pub.pem"},
      {"another key", [] {}, build + P("other.pem"), "with another key", "other_pub.pem"},
      {"another bundle layout", [] {},
       "build " + P("content/layout.json") + " --version 3 --out " + P("root") + " --key " +
           P("priv.pem"),
       "with other options (bundle layout)", "pub.pem"},
  };
  // Copied after the mending, so the cases start from a good version 3. It lies beside root, out
  // of reach of the commands and of the snapshots of root.
  const fs::path pristine = m_Dir / "pristine";
  fs::copy(m_Dir / "root", pristine, fs::copy_options::recursive);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The forced build at the end of each case replaces version 3, so the next case needs root and
    // code.dll as they were. The change comes after the reset and before the snapshot.
    fs::remove_all(m_Dir / "root");
    fs::copy(pristine, m_Dir / "root", fs::copy_options::recursive);
    Write(m_Dir / "content/code.dll", "machine code");
    c.change();
    const auto before = Snapshot(m_Dir / "root");
    ExpectOneErrorLine(RunPack(c.args), (folder / "DefaultPackage_3.manifest").string() +
                                            " is already published " + c.refusal +
                                            "; publish the change as a new version, or pass "
                                            "--force to replace it");
    EXPECT_EQ(Snapshot(m_Dir / "root"), before) << "a refused build writes nothing";
    ASSERT_EQ(RunPack(c.args + " --force").exitCode, 0);
    // keyAfter differs for the case with another key: once forced, the version verifies against
    // the new public key and no longer against pub.pem.
    EXPECT_EQ(Verify(c.keyAfter), "ok");
    EXPECT_EQ(ManifestOf(folder, "3").release, 1u) << "a replaced version keeps its release";
  }
}

// Releases count up in a folder; the version file follows the newest release, whatever
// the versions are called, and never goes back to a lower one on its own.
TEST_F(TnPackTest, ReleasesCountUpAndTheVersionFileNeverGoesBack) {
  const fs::path folder = m_Dir / "root/DefaultPackage";
  // The path of releases below: 3 is release 1 from SetUp, 4 becomes 2, 2.9 becomes 3, and 5 is
  // given 10. extra goes at the end of the command and so starts with a space.
  auto build = [&](const std::string& version, const std::string& extra = "") {
    return RunPack("build " + P("content/recipe.json") + " --version " + version + " --key " +
                   P("priv.pem") + " --out " + P("root") + extra);
  };
  auto named = [&] {
    return tn::assets::ParseVersionFile(ReadFile(folder / "DefaultPackage.version", 4096));
  };
  Write(m_Dir / "content/code.dll", "machine code 4");
  ASSERT_EQ(build("4").exitCode, 0);
  EXPECT_EQ(ManifestOf(folder, "4").release, 2u);
  EXPECT_EQ(named(), "4");

  // Rebuilding the older 3 (its own content again) leaves the version file on 4.
  Write(m_Dir / "content/code.dll", "machine code");
  // Version 3 has release 1, below the 2 of version 4, so following the last build instead of the
  // highest release would wrongly name 3 here.
  ASSERT_EQ(build("3").exitCode, 0);
  EXPECT_EQ(named(), "4");
  // A forced replacement of 3 keeps release 1: only --force moves the version file back.
  Write(m_Dir / "content/code.dll", "patched machine code");
  ASSERT_EQ(build("3", " --force").exitCode, 0);
  EXPECT_EQ(ManifestOf(folder, "3").release, 1u);
  EXPECT_EQ(named(), "3");

  // A new version is the newest release, even with a lower name.
  ASSERT_EQ(build("2.9").exitCode, 0);
  EXPECT_EQ(ManifestOf(folder, "2.9").release, 3u);
  EXPECT_EQ(named(), "2.9");
  // The equal number is the boundary case: 2.9 already holds release 3, so a new version needs at
  // least 4.
  ExpectOneErrorLine(build("5", " --release 3"),
                     "--release 3 is not above release 3, the highest in " + folder.string());
  for (const char* bad : {" --release x", " --release 0", " --release -1"}) {
    // These values are no positive numbers, so they are refused as a usage mistake with exit code
    // 2, whereas the 3 above is well formed and can be judged only against the folder.
    const Result r = build("5", bad);
    EXPECT_EQ(r.exitCode, 2) << bad << " is a mistake of the command line: " << r.stderrText;
    EXPECT_EQ(r.stderrText.rfind("tn-pack build: --release", 0), 0u) << r.stderrText;
  }
  EXPECT_FALSE(fs::exists(folder / "DefaultPackage_5.manifest"));
  // Numbers may be skipped; the one given just has to lie above the highest so far.
  ASSERT_EQ(build("5", " --release 10").exitCode, 0);
  EXPECT_EQ(ManifestOf(folder, "5").release, 10u);
}

// Going back: the old content again as a new version with a new release, which devices
// that used a later release accept.
TEST_F(TnPackTest, RepublishPublishesOldContentAsANewRelease) {
  const fs::path folder = m_Dir / "root/DefaultPackage";
  // Gives version 4 its own content and release 2, so the republished version gets release 3.
  Write(m_Dir / "content/code.dll", "faulty machine code");
  ASSERT_EQ(RunPack("build " + P("content/recipe.json") + " --version 4 --key " + P("priv.pem") +
                    " --out " + P("root"))
                .exitCode,
            0);
  const std::string republish = "republish " + P("root") +
                                " --package DefaultPackage --from 3 --version 4.1 --key " +
                                P("priv.pem");
  const Result r = RunPack(republish, true);
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.stderrText.rfind("republished 3 as DefaultPackage 4.1 (release 3)", 0), 0u)
      << r.stderrText;
  const auto from = ManifestOf(folder, "3");
  const auto again = ManifestOf(folder, "4.1");
  // Same content and the same bundle hash: republishing signs a new manifest for bytes that are
  // already there.
  EXPECT_EQ(again.content, from.content);
  EXPECT_EQ(again.bundles[0].sha256, from.bundles[0].sha256);
  EXPECT_EQ(RunPack("verify " + P("root") +
                    " --package DefaultPackage --version 4.1 --public-key " + P("pub.pem"))
                .exitCode,
            0);
  // Repeating the command is a no-op, as with build. Taking the content from 4 under the same name
  // is refused, because 4.1 already stands for the content of 3.
  EXPECT_NE(RunPack(republish, true).stderrText.find("nothing to do"), std::string::npos);
  ExpectOneErrorLine(
      RunPack("republish " + P("root") + " --package DefaultPackage --from 4 --version 4.1 --key " +
              P("priv.pem")),
      "is already published with other content");
  // The message names the manifest file of the source version that could not be found.
  ExpectOneErrorLine(
      RunPack("republish " + P("root") + " --package DefaultPackage --from 9 --version 9.1 --key " +
              P("priv.pem")),
      "DefaultPackage_9.manifest");
}

// A key file with several keys (a rotation): verify takes it as the module does.
TEST_F(TnPackTest, VerifyTakesAKeyFileWithSeveralKeys) {
  ASSERT_EQ(RunPack("keygen " + P("next.pem") + " " + P("next_pub.pem")).exitCode, 0);
  // The key that signed the package comes second, so a verify that tried the first key alone would
  // fail. The last check shows that the first key does not match by itself.
  Write(m_Dir / "both.pem",
        ReadFile(m_Dir / "next_pub.pem", 1 << 16) + ReadFile(m_Dir / "pub.pem", 1 << 16));
  EXPECT_EQ(Verify("both.pem"), "ok");
  EXPECT_NE(Verify("next_pub.pem"), "ok");
}

}  // namespace

// rollout and recall through the command line: the document printed, each refusal one
// line, and the version file's move down said in the output.
TEST_F(TnPackTest, RolloutAndRecallPrintTheDocumentTheySignAndRefuseWhatIsNotPublished) {
  const std::string common = P("root") + " --package DefaultPackage --key " + P("priv.pem");
  // The document starts on the release every device has; from then on a build leaves the
  // version file alone.
  ASSERT_EQ(RunPack("rollout " + common + " --version 3 --percent 100").exitCode, 0);
  Write(m_Dir / "content/code.dll", "newer machine code");
  ASSERT_EQ(RunPack("build " + P("content/recipe.json") + " --version 4 --key " + P("priv.pem") +
                    " --out " + P("root"))
                .exitCode,
            0);
  Result r = RunPack("rollout " + common + " --version 4 --percent 10", true);
  ASSERT_EQ(r.exitCode, 0);
  // The output is the JSON document followed by plain lines, so it is cut after the last closing
  // brace before parsing.
  const auto doc = tn::assets::ReleaseDocument::Parse(
      r.stderrText.substr(0, r.stderrText.rfind('}') + 1), "DefaultPackage");
  EXPECT_EQ(doc.version, "4");
  EXPECT_EQ(doc.rolloutPercent, 10);
  EXPECT_EQ(doc.stableVersion, "3");
  EXPECT_EQ(doc.sequence, 2u);
  // Neither the build of 4 nor its rollout to 10 percent moves the version file, which goes on
  // naming the stable version.
  EXPECT_EQ(ReadFile(m_Dir / "root/DefaultPackage/DefaultPackage.version", 4096), "3\n");

  // The refused commands use up no sequence number: the two rollouts so far took 1 and 2, the full
  // one below takes 3, and the recall therefore expects 4.
  ExpectOneErrorLine(RunPack("rollout " + common + " --version 9 --percent 10"),
                     "DefaultPackage_9.manifest is not published");
  ExpectOneErrorLine(RunPack("recall " + common + " --release 7"), "no version of DefaultPackage");
  // A percentage above 100 is a mistake of the command line, hence exit code 2, while the two
  // refusals above depend on what is published.
  EXPECT_EQ(RunPack("rollout " + common + " --version 4 --percent 101").exitCode, 2);

  ASSERT_EQ(RunPack("rollout " + common + " --version 4 --percent 100").exitCode, 0);
  EXPECT_EQ(ReadFile(m_Dir / "root/DefaultPackage/DefaultPackage.version", 4096), "4\n");
  // Release 2 is version 4, which the version file names since the full rollout. Recalling it
  // sends both the document and the version file back to 3.
  r = RunPack("recall " + common + " --release 2", true);
  ASSERT_EQ(r.exitCode, 0);
  const auto recalled = tn::assets::ReleaseDocument::Parse(
      r.stderrText.substr(0, r.stderrText.rfind('}') + 1), "DefaultPackage");
  EXPECT_EQ(recalled.recalled, std::set<uint64_t>{2});
  EXPECT_EQ(recalled.version, "3");
  EXPECT_EQ(recalled.sequence, 4u);
  EXPECT_NE(r.stderrText.find("DefaultPackage.version now names 3 (moved down: a recall is the "
                              "one change that lowers it)"),
            std::string::npos)
      << r.stderrText;
  EXPECT_EQ(ReadFile(m_Dir / "root/DefaultPackage/DefaultPackage.version", 4096), "3\n");
}

// tn-pack: what a content team runs to make an asset package.
//
//   tn-pack keygen PRIVATE.pem PUBLIC.pem
//   tn-pack build RECIPE.json --version V --key PRIVATE.pem --out ROOT
//   tn-pack builtin ROOT --package NAME --version V --out BUILTIN
//   tn-pack verify ROOT --package NAME --version V --public-key PUBLIC.pem
//
// Exit status 0 on success; otherwise 1 and one clear line on standard error.

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "assets/asset_error.h"
#include "assets/crypto.h"
#include "assets/file_util.h"
#include "assets/package_builder.h"
#include "assets/recipe.h"

namespace {

namespace fs = std::filesystem;
using tn::assets::AssetError;

// Runs one command per process: Run picks a branch by the first argument, ParseArgs splits the
// rest into positional arguments and options, and the tn::assets functions do the actual work.
// Failures travel as exceptions up to main, which prints them as a single line and returns 1.
// Success messages go to standard output, so standard error stays free for that line. Arguments
// are checked before a command touches any file.
constexpr const char* kUsage =
    "usage: tn-pack keygen PRIVATE.pem PUBLIC.pem\n"
    "       tn-pack build RECIPE.json --version V --key PRIVATE.pem --out ROOT\n"
    "       tn-pack builtin ROOT --package NAME --version V --out BUILTIN\n"
    "       tn-pack verify ROOT --package NAME --version V --public-key PUBLIC.pem\n";

// Option keys keep their leading dashes, as in options.at("--key"). After ParseArgs every option
// the command knows is present, so at() on those can't throw.
struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
};

// Options are "--name value"; every option the command needs is required.
Args ParseArgs(int argc, char** argv, int first, const std::vector<std::string>& known) {
  Args args;
  for (int i = first; i < argc; ++i) {
    const std::string a = argv[i];
    // rfind with position 0 can match only at the start, so this is a plain "begins with" test.
    if (a.rfind("--", 0) == 0) {
      bool isKnown = false;
      for (const std::string& k : known) isKnown = isKnown || k == a;
      if (!isKnown) throw AssetError("unknown option " + a);
      if (i + 1 >= argc) throw AssetError("option " + a + " needs a value");
      // Takes the next argument whatever it looks like: "--version --key" sets the version to
      // "--key". Moving i on keeps the value out of the positional arguments. When an option is
      // repeated, the last value wins.
      args.options[a] = argv[++i];
    } else {
      args.positional.push_back(a);
    }
  }
  // The list of allowed options is also the list of required ones, so an option added to a
  // command's list becomes mandatory.
  for (const std::string& k : known) {
    if (!args.options.count(k)) throw AssetError("missing option " + k);
  }
  return args;
}

// The count must match exactly; surplus arguments are refused, not ignored.
void RequirePositional(const Args& args, size_t n, const std::string& what) {
  if (args.positional.size() != n) throw AssetError("expected " + what);
}

// Adds the path to the reader's or parser's message, so the user learns which file was meant.
// Exceptions of other types pass through unchanged.
tn::assets::Ed25519PrivateKey LoadPrivateKey(const fs::path& path) {
  try {
    return tn::assets::Ed25519PrivateKey::FromPemText(tn::assets::ReadWholeFile(path, 64 * 1024));
  } catch (const AssetError& e) {
    throw AssetError("private key " + path.string() + ": " + e.what());
  }
}

int Run(int argc, char** argv) {
  if (argc < 2) throw AssetError("no command given");
  const std::string command = argv[1];
  if (command == "keygen") {
    // With an empty list, any argument starting with "--" is refused as unknown.
    const Args args = ParseArgs(argc, argv, 2, {});
    RequirePositional(args, 2, "PRIVATE.pem PUBLIC.pem");
    const auto key = tn::assets::Ed25519PrivateKey::Generate();
    tn::assets::WriteFileAtomic(args.positional[0], key.ToPem());
    // By default fs::permissions replaces the whole mode, so group and others lose access and the
    // owner keeps read and write (0600).
    fs::permissions(args.positional[0], fs::perms::owner_read | fs::perms::owner_write);
    tn::assets::WriteFileAtomic(args.positional[1], key.PublicKeyPem());
    std::cout << "wrote " << args.positional[0] << " and " << args.positional[1] << "\n";
    return 0;
  }
  if (command == "build") {
    const Args args = ParseArgs(argc, argv, 2, {"--version", "--key", "--out"});
    RequirePositional(args, 1, "one RECIPE.json");
    // Recipe and key are both loaded before BuildPackage runs, so a bad one ends the command
    // before anything is built. If both are bad, the recipe's error is the one reported.
    const auto recipe = tn::assets::Recipe::Load(args.positional[0]);
    const auto key = LoadPrivateKey(args.options.at("--key"));
    const auto result = tn::assets::BuildPackage(recipe, args.options.at("--version"), key,
                                                 args.options.at("--out"));
    std::cout << "built " << recipe.package << " " << args.options.at("--version") << ": "
              << result.manifest.bundles.size() << " bundles, " << result.manifest.assets.size()
              << " assets in " << result.packageFolder.string() << "\n";
    return 0;
  }
  if (command == "builtin") {
    const Args args = ParseArgs(argc, argv, 2, {"--package", "--version", "--out"});
    RequirePositional(args, 1, "one ROOT");
    tn::assets::LayOutBuiltin(args.positional[0], args.options.at("--package"),
                              args.options.at("--version"), args.options.at("--out"));
    std::cout << "laid out " << args.options.at("--package") << " " << args.options.at("--version")
              << " in " << args.options.at("--out") << "\n";
    return 0;
  }
  if (command == "verify") {
    const Args args = ParseArgs(argc, argv, 2, {"--package", "--version", "--public-key"});
    RequirePositional(args, 1, "one ROOT");
    const auto key =
        tn::assets::Ed25519PublicKey::FromPemTextOrFile(args.options.at("--public-key"));
    const auto report = tn::assets::VerifyPackage(args.positional[0], args.options.at("--package"),
                                                  args.options.at("--version"), key);
    std::cout << "verified " << args.options.at("--package") << " " << args.options.at("--version")
              << ": " << report.bundles << " bundles, " << report.assets << " assets, "
              << report.bytes << " bytes\n";
    // Leftover bundles are only information: they are listed after the summary and the exit status
    // stays 0.
    for (const std::string& file : report.unreferencedBundles) {
      std::cout << "not named by any manifest: " << file << "\n";
    }
    return 0;
  }
  // Asking for help is a success and prints to standard output, unlike running with no command,
  // which is an error.
  if (command == "--help" || command == "help") {
    std::cout << kUsage;
    return 0;
  }
  throw AssetError("unknown command \"" + command + "\"");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    // Catching std::exception rather than AssetError also covers errors such as the
    // filesystem_error fs::permissions can throw. Messages should hold no newline, as the tests
    // count exactly one.
    std::cerr << "tn-pack: " << e.what() << "\n";
    return 1;
  }
}

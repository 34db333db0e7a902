// tn-pack: what a content team runs to make an asset package.
//
//   tn-pack keygen PRIVATE.pem PUBLIC.pem [--force]
//   tn-pack build RECIPE.json --version V --key PRIVATE.pem --out ROOT [--release N] [--force]
//                 [--compress none|zstd] [--patch-from OLDER_V ...]
//   tn-pack republish ROOT --package NAME --from V --version V2 --key PRIVATE.pem
//                     [--release N] [--force]
//   tn-pack rollout ROOT --package NAME --version V --percent N --key PRIVATE.pem
//                   [--expires TIME]
//   tn-pack recall ROOT --package NAME --release N --key PRIVATE.pem [--expires TIME]
//   tn-pack builtin ROOT --package NAME --version V --out BUILTIN
//   tn-pack verify ROOT --package NAME --version V --public-key KEYS.pem
//
// Published files are never replaced without --force: an existing key, a version
// published with other content, key or options, a version file moved to a lower release.
//
// Exit status 0 on success; 2 and the error with the command's usage line for a bad
// command line; otherwise 1 and one clear line on standard error.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "assets/asset_error.h"
#include "assets/crypto.h"
#include "assets/file_util.h"
#include "assets/limits.h"
#include "assets/package_builder.h"
#include "assets/recipe.h"
#include "tools/cli/command_line.h"

namespace {

namespace fs = std::filesystem;
using tn::assets::AssetError;

// Keys, recipes and package folders are the content team's files on the disk.
tn::engine::FileSystem& Disk() { return *tn::engine::PosixFileSystem::Instance(); }

// The read and the PEM parse both sit inside the try, so an AssetError from either comes out with
// the key's role and path in front, as in "private key keys/a.pem: ...". Other exception types
// pass through unchanged. The commands that sign call this before their publishing step, so a key
// that fails to load ends the command before that step starts.
tn::assets::Ed25519PrivateKey LoadPrivateKey(const fs::path& path) {
  try {
    return tn::assets::Ed25519PrivateKey::FromPemText(
        tn::assets::ReadWholeFile(path, tn::assets::kMaxKeyFileBytes, Disk()));
  } catch (const AssetError& e) {
    throw AssetError("private key " + path.string() + ": " + e.what());
  }
}

// One argument of a command, as its --help shows it. Its target is what parsing fills in
// (a flag for bool, and a function for a value stored in another form); typeName is the
// placeholder of an option's value ("" for a positional argument or a flag); refine adds
// its check or transform.
using StoreRelease = std::function<void(const int64_t&)>;
using Target = std::variant<fs::path*, std::string*, int*, uint64_t*, bool*,
                            std::vector<std::string>*, tn::assets::Compression*, StoreRelease>;
// The helpers below fill this aggregate by position, so the field order must match their braces.
// The target points into storage owned by the caller, or captures it by reference, and CLI11
// writes there later, during the parse. That storage must therefore outlive the Arg and the table
// it sits in.
struct Arg {
  // CLI11 reads the form of the name: leading dashes make an option or flag, a bare word such as
  // ROOT makes a positional argument.
  const char* name;
  Target target;
  std::string help;
  // Must not be null, because Declare looks at its first character.
  const char* typeName = "";
  bool required = false;
  std::function<void(CLI::Option&)> refine = {};
};

// T* has to be one of the pointer types in Target, so a field of an unsupported type fails to
// compile here instead of failing at run time. A positional made this way is required.
template <typename T>
Arg Positional(const char* name, T& target, std::string help) {
  return {name, &target, std::move(help), "", true};
}
// Leaving the option out is a parse error, so the command's run can read the target without
// testing whether it was given.
template <typename T>
Arg Required(const char* name, T& target, std::string help, const char* typeName,
             std::function<void(CLI::Option&)> refine = {}) {
  return {name, &target, std::move(help), typeName, true, std::move(refine)};
}
// Nothing here sets a default. When the option is left out the target keeps the value its Args
// struct started with, so defaults belong in that struct.
template <typename T>
Arg Optional(const char* name, T& target, std::string help, const char* typeName,
             std::function<void(CLI::Option&)> refine = {}) {
  return {name, &target, std::move(help), typeName, false, std::move(refine)};
}
// The bool target is what makes Declare register a flag that takes no value. When it is absent,
// the bool stays as it was.
Arg Flag(const char* name, bool& target, std::string help) {
  return {name, &target, std::move(help)};
}

// The arguments several commands share.
Arg RootArg(fs::path& root) {
  // Verify declares its own ROOT row instead, because it also accepts a built-in folder.
  return Positional("ROOT", root, "the root folder tn-pack build wrote");
}
Arg PackageArg(std::string& package) {
  return Required("--package", package, "the package's name", "NAME");
}
// what: what the key signs.
Arg KeyArg(fs::path& key, const std::string& what) {
  // The word passed in ends the help text: build and republish pass "manifest", rollout and recall
  // pass "document".
  return Required("--key", key, "the private key that signs the " + what, "PRIVATE.pem");
}
// --release N and --force of the commands that publish a version.
Arg ReleaseArg(tn::assets::PublishOptions& options) {
  // Read as a signed number: an unsigned one would take "-1" for the largest release.
  return {
      "--release",
      StoreRelease([&options](const int64_t& n) { options.release = static_cast<uint64_t>(n); }),
      "the release to give a new version, above every release in the folder (default: one "
      "more than the highest)",
      "N",
      false,
      [](CLI::Option& o) { o.check(CLI::Range(int64_t{1}, INT64_MAX)); }};
}
// This only sets options.force. The flag reaches the publishing call together with the rest of the
// options, and whether a replacement is needed is decided there.
Arg ForceArg(tn::assets::PublishOptions& options) {
  return Flag("--force", options.force,
              "replace a version published with other content, key or options, and move the "
              "version file to a lower release");
}

// Registers the rows in table order. For positional arguments that order is part of the command
// line, since CLI11 fills them in the order they were declared: in keygen the first bare word
// becomes the private key's path and the second the public key's.
void Declare(CLI::App& cmd, const std::vector<Arg>& args) {
  for (const Arg& arg : args) {
    // The lambda is compiled once for each alternative of Target, and every branch has to return
    // the same type, CLI::Option*, so the steps after the visit can treat all kinds of argument
    // alike.
    CLI::Option* option = std::visit(
        [&](const auto& target) {
          using T = std::decay_t<decltype(target)>;
          // The choice must be made at compile time, because a StoreRelease cannot be dereferenced
          // like the pointers. A bool gets its own branch because add_option would make it expect
          // a value after the name.
          if constexpr (std::is_same_v<T, bool*>) {
            return cmd.add_flag(arg.name, *target, arg.help);
          } else if constexpr (std::is_same_v<T, StoreRelease>) {
            // CLI11 converts the text to int64_t and then calls the function. The range check
            // added by refine runs before that call, so 0 and -1 are refused and never reach the
            // cast to uint64_t, where -1 would turn into 18446744073709551615.
            return cmd.add_option_function<int64_t>(arg.name, target, arg.help);
          } else {
            // For a vector target CLI11 lets one option name take several values in a row. The
            // --patch-from row turns that off through its refine.
            return cmd.add_option(arg.name, *target, arg.help);
          }
        },
        arg.target);
    // With an empty typeName the option keeps the placeholder CLI11 picks for its type.
    if (*arg.typeName) option->type_name(arg.typeName);
    // Calling an empty std::function throws std::bad_function_call, so rows without a refine have
    // to be skipped.
    if (arg.refine) arg.refine(*option);
    if (arg.required) option->required();
  }
}

// What a publication did, in one line.
std::string Outcome(const tn::assets::BuildResult& result) {
  // Example of the full line for a new version: "core 1.2 (release 7): 4 bundles, 90 assets in
  // out/core". The callers put their own verb in front of it.
  const auto& m = result.manifest;
  const std::string named =
      m.package + " " + m.version + " (release " + std::to_string(m.release) + ")";
  // This case returns early, so it reports neither the counts nor the version file. Repaired
  // bundles are mentioned only when there were some; the result still counts as unchanged, because
  // the published content is the same.
  if (result.unchanged) {
    std::string line =
        named + " is already published with this content, key and options: nothing to do";
    if (result.bundlesRepaired) {
      line += "; rewrote " + std::to_string(result.bundlesRepaired) +
              " bundle files whose bytes no longer matched their names";
    }
    return line;
  }
  return named + ": " + std::to_string(m.bundles.size()) + " bundles, " +
         std::to_string(m.assets.size()) + " assets in " + result.packageFolder.string() +
         (result.versionFileMoved ? "" : "; the version file was left as it was");
}

// Each command declares its arguments on its own CLI::App from its table, and runs once
// they are parsed.
struct Command {
  // Serves as the command's identity: main compares this pointer with the subcommand CLI11 parsed.
  // The CommandLine behind it must outlive the Command.
  const CLI::App* app;
  // Hides the command's own Args type, so commands with different arguments fit in one array. It
  // reports failure by throwing, which main turns into a message and exit status 1.
  std::function<void()> run;
};

// A command's name, the description its --help starts with, and its usage line.
struct CommandText {
  const char* name;
  const char* description;
  const char* usage;
};

// Ties one Args object to both halves of a command: arguments gives the table that points into it,
// and run reads it after the parse. Callers must write Define<Args>, since the type can't be
// deduced from a lambda passed as a std::function.
template <typename Args>
Command Define(tn::cli::CommandLine& cli, const CommandText& text,
               const std::function<std::vector<Arg>(Args&)>& arguments,
               std::function<void(const Args&)> run) {
  CLI::App& cmd = cli.AddCommand(text.name, text.description, text.usage);
  // On the heap because parsing happens after Define has returned; a local object would leave the
  // registered options pointing at dead storage.
  auto args = std::make_shared<Args>();
  Declare(cmd, arguments(*args));
  // The captured shared_ptr keeps the parsed values alive for as long as the Command exists. A
  // std::function needs a copyable callable, which a unique_ptr capture would not give.
  return {&cmd, [args, run = std::move(run)] { run(*args); }};
}

Command Keygen(tn::cli::CommandLine& cli) {
  struct Args {
    fs::path privateKey, publicKey;
    bool force = false;
  };
  return Define<Args>(
      cli,
      {"keygen",
       "Writes a new Ed25519 key pair for signing manifests. An existing key file is never\n"
       "replaced without --force: the packages it signed would no longer verify.",
       "tn-pack keygen PRIVATE.pem PUBLIC.pem [--force]"},
      [](Args& a) -> std::vector<Arg> {
        return {Positional("PRIVATE.pem", a.privateKey, "where the private key goes (owner-only)"),
                Positional("PUBLIC.pem", a.publicKey, "where the public key goes"),
                Flag("--force", a.force, "replace key files that exist")};
      },
      [](const Args& a) {
        // Both paths are checked before a key is generated or a file written, so a refusal over
        // the second path leaves the first one untouched.
        for (const fs::path& path : {a.privateKey, a.publicKey}) {
          std::error_code ec;
          // symlink_status does not follow links, so a link whose target is missing still counts
          // as existing. The error_code form lets a path that isn't there, the normal case, pass
          // without an exception.
          if (!a.force && fs::exists(fs::symlink_status(path, ec)))
            throw AssetError(path.string() + " exists; pass --force to replace it");
        }
        const auto key = tn::assets::Ed25519PrivateKey::Generate();
        tn::assets::WriteFileAtomic(a.privateKey, key.ToPem(), Disk());
        fs::permissions(a.privateKey, fs::perms::owner_read | fs::perms::owner_write);
        // Taken from the same key object as the private file, so the two files form a pair.
        tn::assets::WriteFileAtomic(a.publicKey, key.PublicKeyPem(), Disk());
        std::cout << "wrote " << a.privateKey.string() << " and " << a.publicKey.string() << "\n";
      });
}

Command Build(tn::cli::CommandLine& cli) {
  struct Args {
    fs::path recipe, key, out;
    std::string version;
    // Filled by four rows: --release, --force, --compress and --patch-from. Any of them left out
    // keeps the initial value PublishOptions gives it.
    tn::assets::PublishOptions options;
  };
  return Define<Args>(
      cli,
      {"build",
       "Builds version V of a recipe's package into ROOT/<package>/: its bundles, its\n"
       "signed manifest with the next release, and the version file, which names the newest\n"
       "release. A published version is rebuilt only with the same content, key and options.",
       "tn-pack build RECIPE.json --version V --key PRIVATE.pem --out ROOT [--release N] "
       "[--force] [--compress none|zstd] [--patch-from V0]..."},
      [](Args& a) -> std::vector<Arg> {
        return {
            Positional("RECIPE.json", a.recipe,
                       "the package recipe (its format: assets/FORMAT.md, Recipe)"),
            Required("--version", a.version, "the version to build", "V"),
            KeyArg(a.key, "manifest"),
            Required("--out", a.out, "the root folder the package folder goes in", "ROOT"),
            ReleaseArg(a.options),
            ForceArg(a.options),
            Optional("--compress", a.options.compression,
                     "zstd (default): compress every entry that gets smaller, which only modules "
                     "that read format-2 manifests can use; none: format 1, for every module",
                     "none|zstd",
                     [](CLI::Option& o) {
                       // Replaces the word with its enum value during the parse. Case is ignored,
                       // so ZSTD works, and an unknown word such as gzip is refused as a usage
                       // error before the recipe is opened.
                       o.transform(CLI::CheckedTransformer(
                           std::map<std::string, tn::assets::Compression>{
                               {"none", tn::assets::Compression::None},
                               {"zstd", tn::assets::Compression::Zstd}},
                           CLI::ignore_case));
                     }),
            Optional("--patch-from", a.options.patchFrom,
                     "an older version in ROOT to write patches from (repeatable): devices that "
                     "hold its bundles download the differences instead of the changed bundles",
                     "V0",
                     // one version each time it is given
                     [](CLI::Option& o) { o.allow_extra_args(false); }),
        };
      },
      [](const Args& a) {
        // The recipe is loaded before the key, so its warnings show even when the key then fails
        // to load. They go to standard error, which leaves only the result line on standard
        // output, and they do not change the exit status.
        const auto recipe = tn::assets::Recipe::Load(a.recipe);
        for (const std::string& warning : recipe.warnings) {
          std::cerr << "tn-pack: warning: " << warning << "\n";
        }
        const auto key = LoadPrivateKey(a.key);
        const auto result = tn::assets::BuildPackage(recipe, a.version, key, a.out, a.options);
        // The verb is dropped for an unchanged version, whose line already says there was nothing
        // to do.
        std::cout << (result.unchanged ? "" : "built ") << Outcome(result) << "\n";
      });
}

// Works inside one root folder: the old version is read from there and the new one is published
// there, so it needs neither a recipe nor --out.
Command Republish(tn::cli::CommandLine& cli) {
  struct Args {
    fs::path root, key;
    std::string package, from, version;
    tn::assets::PublishOptions options;
  };
  return Define<Args>(
      cli,
      {"republish",
       "Publishes the content of version V again as version V2 with a new release: how to\n"
       "go back to old content, since devices refuse a release older than one they used.",
       "tn-pack republish ROOT --package NAME --from V --version V2 --key PRIVATE.pem "
       "[--release N] [--force]"},
      [](Args& a) -> std::vector<Arg> {
        return {
            RootArg(a.root),
            PackageArg(a.package),
            Required("--from", a.from, "the published version whose content to publish again", "V"),
            Required("--version", a.version, "the new version", "V2"),
            KeyArg(a.key, "manifest"),
            ReleaseArg(a.options),
            ForceArg(a.options)};
      },
      [](const Args& a) {
        const auto key = LoadPrivateKey(a.key);
        const auto result =
            tn::assets::RepublishPackage(a.root, a.package, a.from, a.version, key, a.options);
        // For example "republished 1.0 as core 1.2 (release 9): ...", where 1.0 is the --from
        // version and the rest comes from Outcome.
        std::cout << (result.unchanged ? "" : "republished " + a.from + " as ") << Outcome(result)
                  << "\n";
      });
}

// --expires of the commands that sign a release document: a device held on an old
// document shows in its logs once it has expired.
constexpr int kDefaultExpiryDays = 30;

// Runs when the command does, not during the parse, so an exception thrown here ends with exit
// status 1 and not with the usage status 2.
tn::engine::WallTime Expiry(const std::string& text) {
  if (!text.empty()) {
    const tn::engine::WallTime expires = tn::assets::ParseUtcTime(text);
    // A time equal to now already counts as passed. This is a warning only: the time is still
    // returned and goes into the signed document.
    if (expires <= std::chrono::system_clock::now()) {
      std::cerr << "tn-pack: warning: " << text
                << " has passed: devices take no new version from this document\n";
    }
    return expires;
  }
  // No --expires was given: 24 * 30 = 720 hours, counted from the moment the command runs.
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::system_clock::now() + std::chrono::hours(24 * kDefaultExpiryDays));
}

// Prints the signed document first, then a line about the version file only if it moved. An empty
// versionFileMovedTo means it did not, and standard output then holds the document alone.
void PrintRelease(const tn::assets::ReleaseChange& change, const std::string& package) {
  std::cout << change.document.ToJson();
  if (!change.versionFileMovedTo.empty()) {
    std::cout << package << ".version now names " << change.versionFileMovedTo
              << (change.versionFileLowered
                      ? " (moved down: a recall is the one change that lowers it)"
                      : "")
              << "\n";
  }
}

// Kept as text because Target has no time type; Expiry converts it later. The "30 days" in the
// help is written by hand, so it has to change together with kDefaultExpiryDays.
Arg ExpiresArg(std::string& expires) {
  return Optional("--expires", expires,
                  "when devices stop taking new versions from it (RFC 3339 UTC; 30 days)", "TIME");
}

Command Rollout(tn::cli::CommandLine& cli) {
  struct Args {
    fs::path root, key;
    std::string package, version, expires;
    int percent = 0;
  };
  return Define<Args>(
      cli,
      {"rollout",
       "Signs a new release document that rolls published version V out to N% of the\n"
       "devices (each device draws its own bucket per release). At 100 it becomes the\n"
       "release every device may take, and the version file names it.",
       "tn-pack rollout ROOT --package NAME --version V --percent N --key PRIVATE.pem "
       "[--expires TIME]"},
      [](Args& a) -> std::vector<Arg> {
        // Both ends of the percent range are allowed, so 0 and 100 parse while 101 is refused with
        // the usage line and exit status 2.
        return {RootArg(a.root),
                PackageArg(a.package),
                Required("--version", a.version, "the published version to roll out", "V"),
                Required("--percent", a.percent, "the share of devices that take it (0-100)", "N",
                         [](CLI::Option& o) { o.check(CLI::Range(0, 100)); }),
                KeyArg(a.key, "document"),
                ExpiresArg(a.expires)};
      },
      [](const Args& a) {
        const auto key = LoadPrivateKey(a.key);
        // The printing starts only after RolloutRelease has returned, so if that call throws, no
        // document is shown.
        PrintRelease(tn::assets::RolloutRelease(a.root, a.package, a.version, a.percent,
                                                Expiry(a.expires), key),
                     a.package);
      });
}

Command Recall(tn::cli::CommandLine& cli) {
  struct Args {
    fs::path root, key;
    std::string package, expires;
    uint64_t release = 0;
  };
  return Define<Args>(
      cli,
      {"recall",
       "Signs a new release document that recalls published release N: devices running it\n"
       "roll back at their next launch and never take it again. A recall of the release\n"
       "rolling out moves the document to the newest release not recalled, at 100%.",
       "tn-pack recall ROOT --package NAME --release N --key PRIVATE.pem [--expires TIME]"},
      [](Args& a) -> std::vector<Arg> {
        // Recall names its target by release number, where rollout takes a version string.
        return {RootArg(a.root), PackageArg(a.package),
                Required("--release", a.release, "the release to recall", "N"),
                KeyArg(a.key, "document"), ExpiresArg(a.expires)};
      },
      [](const Args& a) {
        const auto key = LoadPrivateKey(a.key);
        PrintRelease(
            tn::assets::RecallRelease(a.root, a.package, a.release, Expiry(a.expires), key),
            a.package);
      });
}

// Takes no key, because this command signs nothing itself.
Command Builtin(tn::cli::CommandLine& cli) {
  struct Args {
    fs::path root, out;
    std::string package, version;
  };
  return Define<Args>(
      cli,
      {"builtin",
       "Lays out the built-in copy of version V under BUILTIN/<package>/ and writes\n"
       "BUILTIN/InnerResourceVersion holding V.",
       "tn-pack builtin ROOT --package NAME --version V --out BUILTIN"},
      [](Args& a) -> std::vector<Arg> {
        return {RootArg(a.root), PackageArg(a.package),
                Required("--version", a.version, "the version to lay out", "V"),
                Required("--out", a.out, "the app's built-in folder", "BUILTIN")};
      },
      [](const Args& a) {
        tn::assets::LayOutBuiltin(a.root, a.package, a.version, a.out);
        std::cout << "laid out " << a.package << " " << a.version << " in " << a.out.string()
                  << "\n";
      });
}

Command Verify(tn::cli::CommandLine& cli) {
  struct Args {
    fs::path root;
    // publicKey is a string and not a path like the other commands' keys, because it is handed as
    // typed to FromPemTextOrFile.
    std::string package, version, publicKey;
  };
  return Define<Args>(
      cli,
      {"verify",
       "Checks version V of a package folder: the version file, the manifest's\n"
       "signature, every bundle's size and hash; lists bundles no manifest names.",
       "tn-pack verify ROOT --package NAME --version V --public-key KEYS.pem"},
      [](Args& a) -> std::vector<Arg> {
        return {
            Positional("ROOT", a.root, "the root or built-in folder that holds <package>/"),
            PackageArg(a.package), Required("--version", a.version, "the version to verify", "V"),
            Required("--public-key", a.publicKey,
                     "the public keys the manifest must be signed with (one of them)", "KEYS.pem")};
      },
      [](const Args& a) {
        const auto key = tn::assets::TrustedKeys::FromPemTextOrFile(a.publicKey, Disk());
        // A failed check has to arrive as an exception to change the exit status: the report is
        // only printed, never judged, here.
        const auto report = tn::assets::VerifyPackage(a.root, a.package, a.version, key);
        std::cout << "verified " << a.package << " " << a.version << ": " << report.bundles
                  << " bundles, " << report.assets << " assets, " << report.bytes << " bytes"
                  << (report.patches ? ", " + std::to_string(report.patches) + " patches" : "")
                  << "\n";
        // Unreferenced bundles are listed for information; the command still succeeds with status
        // 0.
        for (const std::string& file : report.unreferencedBundles) {
          std::cout << "not named by any manifest: " << file << "\n";
        }
      });
}

}  // namespace

int main(int argc, char** argv) {
  tn::cli::CommandLine cli("tn-pack", "Builds, lays out and verifies signed asset packages.",
                           "tn-pack COMMAND [options]");
  // The braces are evaluated left to right, so this is also the order in which the commands are
  // registered. All of them must be registered before the parse. cli is declared first and so
  // outlives the pointers held in this array.
  const Command commands[] = {Keygen(cli), Build(cli),   Republish(cli), Rollout(cli),
                              Recall(cli), Builtin(cli), Verify(cli)};
  cli.app().footer("Run tn-pack COMMAND --help for a command's arguments.");
  // A value here means help was shown or the command line was refused, so no command may run.
  if (const auto exit = cli.Parse(argc, argv)) return *exit;
  // Without a filter argument get_subcommands gives the subcommands that were parsed, not all
  // those registered. front() needs at least one of them.
  const CLI::App* chosen = cli.app().get_subcommands().front();
  for (const Command& command : commands) {
    if (command.app != chosen) continue;
    try {
      command.run();
      return 0;
    } catch (const std::exception& e) {
      // Commands let their errors travel up to this one place, so each failure gets the same
      // "tn-pack: " prefix and exit status 1, apart from the 2 used for a bad command line.
      std::cerr << "tn-pack: " << e.what() << "\n";
      return 1;
    }
  }
  // Reached only if the parsed subcommand matches no entry in commands, so every registered
  // command needs its place in that array.
  return 1;
}

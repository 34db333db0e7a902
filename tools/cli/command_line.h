#pragma once
// CommandLine: the command-line conventions of our tools (tn-pack, tn-host) over CLI11,
// so every tool answers the same way:
//   - `--help` for the tool and for each of its commands (`tn-pack build --help`);
//   - `--opt value` and `--opt=value` alike;
//   - a bad command line is one error line naming the tool (and the command) and what is
//     wrong, then the command's usage line, on standard error, and exit status 2.
//
//   tn::cli::CommandLine cli("tn-pack", "Builds, lays out and verifies asset packages.",
//                            "tn-pack COMMAND [options]");
//   CLI::App& build = cli.AddCommand("build", "Builds one version of a package.",
//                                    "tn-pack build RECIPE.json --version V ...");
//   build.add_option("--version", version, "the version to build")->required();
//   if (const auto exit = cli.Parse(argc, argv)) return *exit;   // help shown, or an error
//   if (build) ...
//
// A value the tool can only judge after parsing is refused the same way:
//   throw tn::cli::UsageError("--fps needs at least 1");   // inside the parse, or
//   return cli.Refuse(build, "--fps needs at least 1");     // after it

#include <CLI/CLI.hpp>

#include <iosfwd>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tn::cli {

// Exit status of a command line the tool refuses.
constexpr int kUsageExit = 2;

// A command-line mistake found by the tool's own checks (a value out of range).
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CommandLine {
 public:
  CommandLine(std::string tool, std::string description, std::string usage);
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  CLI::App& app() { return m_App; }
  // A command of the tool, with its usage line (shown first by its --help and after
  // every error in it).
  CLI::App& AddCommand(const std::string& name, const std::string& description, std::string usage);

  // Parses argv. Returns nothing when the tool should go on; otherwise the exit status,
  // having printed the help (0) to `out` or the error and the usage line (2) to `err`.
  std::optional<int> Parse(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
  std::optional<int> Parse(int argc, const char* const* argv);

  // Prints a usage error found after parsing, for `where` (the tool or one of its
  // commands), and returns kUsageExit.
  int Refuse(const CLI::App& where, std::string_view message, std::ostream& err) const;
  int Refuse(const CLI::App& where, std::string_view message) const;

  // The one-line text of a CLI11 parse error, in the tools' words.
  static std::string Describe(const CLI::Error& error);

 private:
  const CLI::App& Deepest() const;
  std::string UsageOf(const CLI::App& app) const;

  std::string m_Tool;
  CLI::App m_App;
  std::map<const CLI::App*, std::string> m_Usage;
};

}  // namespace tn::cli

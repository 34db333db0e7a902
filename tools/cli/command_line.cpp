/*
 * Wraps CLI11 so that a tool's help and refusals use hand-written usage lines. The constructor
 * sets up the root app, and AddCommand then registers commands, whose options the caller adds
 * through the returned reference; this has to happen before Parse. Both store usage text in one
 * map keyed by app address, which the help formatter and the refusals read. Parse yields an exit
 * code when the tool should stop, after help or a refusal, and an empty optional when it should
 * carry on.
 */
#include "tools/cli/command_line.h"

#include <cctype>
#include <iostream>
#include <regex>
#include <sstream>

namespace tn::cli {

namespace {

// Help pages open with the usage line the tool wrote (the form its users copy), then the
// description, the arguments and the options.
class UsageFirstFormatter : public CLI::Formatter {
 public:
  explicit UsageFirstFormatter(const std::map<const CLI::App*, std::string>& usage)
      : m_Usage(usage) {
    column_width(26);
    label("Positionals", "Arguments");
    label("Subcommands", "Commands");
  }

  std::string make_usage(const CLI::App* app, std::string name) const override {
    const auto it = m_Usage.find(app);
    return "usage: " + (it != m_Usage.end() ? it->second : name) + "\n";
  }

  // "--version V": the value's name only; the usage line shows what is required.
  std::string make_option_opts(const CLI::Option* opt) const override {
    // Positionals and flags print nothing after their name, since a type size of 0 means the
    // option takes no value.
    if (opt->get_positional() || opt->get_type_size() == 0) return {};
    return " " + opt->get_type_name();
  }

  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
    std::ostringstream out;
    out << make_usage(app, name);
    const std::string description = make_description(app);
    if (!description.empty()) out << "\n" << description;
    out << make_positionals(app) << make_groups(app, mode) << make_subcommands(app, mode);
    const std::string footer = make_footer(app);
    if (!footer.empty()) out << "\n" << footer;
    return out.str();
  }

 private:
  // Held by reference, so commands registered after the formatter was built are still found; the
  // map must outlive the formatter.
  const std::map<const CLI::App*, std::string>& m_Usage;
};

// Lowers a leading capital unless the second character is something other than a lowercase letter:
// "Could not" becomes "could not", while "INI" stays as it is.
std::string LowerFirst(std::string text) {
  if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) != 0 &&
      (text.size() < 2 || std::islower(static_cast<unsigned char>(text[1])) != 0)) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

// An argument the command does not take: an unknown option, or one word too many.
std::string DescribeExtra(const CLI::App& app, const std::string& extra) {
  if (extra.starts_with("-")) {
    // "--name=value" names the option only.
    return "unknown option " + extra.substr(0, extra.find('='));
  }
  // The empty filter returns every registered subcommand, whereas the call without arguments
  // returns just those selected by the parse. A stray word is thus an unknown command only at the
  // root of a tool that has commands.
  if (app.get_parent() == nullptr && !app.get_subcommands({}).empty()) {
    return "unknown command \"" + extra + "\"";
  }
  return "unexpected argument \"" + extra + "\"";
}

}  // namespace

// The app's name is read from m_Tool because tool has been moved from by then, so m_Tool must be
// declared before m_App.
CommandLine::CommandLine(std::string tool, std::string description, std::string usage)
    : m_Tool(std::move(tool)), m_App(std::move(description), m_Tool) {
  m_Usage[&m_App] = std::move(usage);
  // Subcommands inherit the formatter when they are created, so it has to be installed before the
  // first AddCommand.
  m_App.formatter(std::make_shared<UsageFirstFormatter>(m_Usage));
  // Unknown arguments are kept and refused after the parse, in our words and for the
  // command they were given to.
  m_App.allow_extras();
  m_App.fallthrough(false);
}

CLI::App& CommandLine::AddCommand(const std::string& name, const std::string& description,
                                  std::string usage) {
  CLI::App* command = m_App.add_subcommand(name, description);
  m_Usage[command] = std::move(usage);
  command->allow_extras();
  return *command;
}

// Follows the first selected subcommand at each level, and ends at the root when none was
// selected.
const CLI::App& CommandLine::Deepest() const {
  const CLI::App* app = &m_App;
  for (;;) {
    const std::vector<CLI::App*> selected = app->get_subcommands();
    if (selected.empty()) return *app;
    app = selected.front();
  }
}

std::string CommandLine::UsageOf(const CLI::App& app) const {
  const auto it = m_Usage.find(&app);
  return it != m_Usage.end() ? it->second : m_Tool;
}

// Rewords CLI11's messages by matching their English text: "--version is required" becomes
// "missing option --version", and "file is required" becomes "missing file". Text matching no
// pattern, as after a change of wording in the library, falls through to LowerFirst.
std::string CommandLine::Describe(const CLI::Error& error) {
  static const std::regex kIsRequired(R"(^(\S+) is required$)");
  static const std::regex kNeedsValue(R"(^(\S+): \d+ required \S+ missing$)");
  static const std::regex kCannotConvert(R"(^Could not convert: (\S+) = (.*)$)");
  const std::string what = error.what();
  std::smatch m;
  if (std::regex_match(what, m, kIsRequired)) {
    const std::string name = m[1].str();
    return name.starts_with("-") ? "missing option " + name : "missing " + name;
  }
  if (std::regex_match(what, m, kNeedsValue)) return "option " + m[1].str() + " needs a value";
  if (std::regex_match(what, m, kCannotConvert)) {
    return m[1].str() + " does not take \"" + m[2].str() + "\"";
  }
  return LowerFirst(what);
}

int CommandLine::Refuse(const CLI::App& where, std::string_view message, std::ostream& err) const {
  std::string prefix = m_Tool;
  if (where.get_parent() != nullptr) prefix += " " + where.get_name();
  err << prefix << ": " << message << "\n"
      << "usage: " << UsageOf(where) << " (" << prefix << " --help for more)\n";
  err.flush();
  return kUsageExit;
}

int CommandLine::Refuse(const CLI::App& where, std::string_view message) const {
  return Refuse(where, message, std::cerr);
}

std::optional<int> CommandLine::Parse(int argc, const char* const* argv, std::ostream& out,
                                      std::ostream& err) {
  try {
    // Throws for help requests as well as errors. CLI::Success derives from CLI::ParseError, so
    // its handler must come first or help would be refused as an error.
    m_App.parse(argc, argv);
  } catch (const CLI::Success&) {
    out << m_App.help();
    out.flush();
    return 0;
  } catch (const UsageError& e) {
    return Refuse(Deepest(), e.what(), err);
  } catch (const CLI::ParseError& e) {
    // An unknown option explains a missing value or option better than the other way
    // round ("--verison 3" leaves --version missing).
    const CLI::App& where = Deepest();
    const std::vector<std::string> extras = where.remaining();
    if (!extras.empty()) return Refuse(where, DescribeExtra(where, extras.front()), err);
    return Refuse(where, Describe(e), err);
  }
  // Since extras are allowed, leftover arguments do not make the parse throw, and a parse that
  // succeeded must still be checked for them.
  const CLI::App& where = Deepest();
  const std::vector<std::string> extras = where.remaining();
  if (!extras.empty()) return Refuse(where, DescribeExtra(where, extras.front()), err);
  // Ending at the root is an error only if commands exist; a tool without any runs from the root
  // itself.
  if (&where == &m_App && !m_App.get_subcommands({}).empty()) {
    return Refuse(m_App, "no command given", err);
  }
  return std::nullopt;
}

std::optional<int> CommandLine::Parse(int argc, const char* const* argv) {
  return Parse(argc, argv, std::cout, std::cerr);
}

}  // namespace tn::cli

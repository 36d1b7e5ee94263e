// What every kxoutbox subcommand shares with main: how it is called, how it
// reads its command line, and how it tells main where it stopped. A
// subcommand never picks an exit status; main does, from the outcome.
#ifndef KXPOST_KXOUTBOX_COMMAND_H_
#define KXPOST_KXOUTBOX_COMMAND_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/file.h"
#include "core/outboxdir.h"
#include "core/status.h"
#include "env/interrupts.h"

namespace kx {

// Where a subcommand stopped: a status, whose kind is core's, or one of
// kxoutbox's own outcomes, which core has no kind for. Its own are a wrong
// command line (usage), a configuration that cannot be used
// (configuration), and findings: check did its job and found something to
// report, with no line of its own.
class [[nodiscard]] outcome {
 public:
  enum class own { none, usage, configuration, findings };

  outcome() = default;  // success
  // Not explicit: a status of core's passes as it is, from any step.
  outcome(status s) : status_(std::move(s)) {}
  // The failure why as one of kxoutbox's own; success stays success.
  static outcome of(own o, status why) { return why.ok() ? outcome() : outcome(o, std::move(why)); }
  static outcome findings() { return outcome(own::findings, status()); }

  bool ok() const { return own_ == own::none && status_.ok(); }
  own mine() const { return own_; }
  const status& core() const { return status_; }
  const std::string& line() const { return status_.line(); }

 private:
  outcome(own o, status s) : own_(o), status_(std::move(s)) {}
  own own_ = own::none;
  status status_;
};

// What a subcommand is given.
struct invocation {
  const char* self;               // the program as it was run, to start lines of its own
  std::vector<std::string> args;  // what follows the subcommand's name
  outfile& out;                   // standard output, flushed and closed by main
  env& system;                    // the operating system, through its seam
  // The account kxsendmail's configuration names (environment, then the
  // configuration files), for a command line that names none; null where
  // the build has no configuration reader (it comes with kxsendmail).
  outcome (*configured)(env& system, std::string* account) = nullptr;
  // Held since main's first step, for a subcommand whose table entry asks
  // for them; null for the others.
  interrupts* signals = nullptr;
};

// A subcommand's entry.
using subcommand = outcome (*)(invocation& call);

// An option a subcommand takes: "--json", or "--older-than" with a value
// (given as the next argument or after "=").
struct option {
  std::string_view name;
  bool takesvalue = false;
};

// A command line read against the options a subcommand takes: options may
// come before, between and after the operands, "--" ends them, and "-" is an
// operand.
struct commandline {
  std::vector<std::string> operands;
  std::vector<std::pair<std::string, std::string>> options;  // name, value ("" for a flag)

  bool has(std::string_view name) const;
  // The value of the last one given.
  std::optional<std::string> value(std::string_view name) const;
};

// Fails with a line that says what is wrong: an unknown option, a value
// missing or given to a flag.
status readcommandline(const std::vector<std::string>& args, std::span<const option> known, commandline* line);

// Every subcommand's option naming the account folder.
constexpr option accountoption = {"--account", true};

// readcommandline against known and --account, which every subcommand
// takes.
status readwithaccount(const std::vector<std::string>& args, std::span<const option> known, commandline* line);

// The account a subcommand works on, with "~/" at its start standing for
// the home folder, as kxsendmail's --account has it (a quoted "~/..."
// reaches us unexpanded): --account's value when given, else the first
// operand, which is taken out of line->operands, else, when an operand is
// not required, the account the configuration names.
outcome takeaccount(commandline* line, invocation& call, bool required, std::string* account);

// What list and check start with: their command line read against known
// (and --account), then the account's outbox opened and its index opened
// for reading (*missing when there is none). Stops at commandline (usage,
// or the configuration) or opening.
outcome openforreading(invocation& call, std::span<const option> known, commandline* line, outboxdir* dir, outfile* bag,
                       bool* missing);

}  // namespace kx

#endif  // KXPOST_KXOUTBOX_COMMAND_H_

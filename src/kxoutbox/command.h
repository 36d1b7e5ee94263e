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

#include "file.h"
#include "outboxdir.h"
#include "status.h"

// Where a subcommand stopped.
enum class stop {
  done,         // it did its job and found nothing to report
  findings,     // it did its job and reported findings (check)
  commandline,  // its arguments are wrong: nothing was done
  opening,      // the outbox or its index cannot be opened
  damage,       // the index holds what the job cannot go past
  reading,      // reading the outbox or its index failed
  writing,      // writing the output failed
  removing,     // removing a file failed
  busy,         // the index's lock was not had, or the index changed meanwhile
  interrupted,  // SIGINT, SIGTERM or SIGHUP came
  // What filing into the outbox adds (import):
  configuration,  // no account, or a bad configuration file
  outbox,         // the outbox cannot take the files
  failed,         // writing, syncing or locking failed: nothing was filed
  recordkept,     // records could not be taken back: check the outbox
};

struct outcome {
  stop at = stop::done;
  status why;  // for a failure: the line main shows, after the program's name

  static outcome failed(stop at, status why) { return {at, std::move(why)}; }
};

// What a subcommand is given.
struct invocation {
  const char* self;               // the program as it was run, to start lines of its own
  std::vector<std::string> args;  // what follows the subcommand's name
  outfile& out;                   // standard output, flushed and closed by main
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

// The one ACCOUNT operand the list, check and clean subcommands take.
status oneaccount(const commandline& line, std::string* account);

// What list and check start with: their command line read against known,
// then the account's outbox opened and its index opened for reading
// (*missing when there is none). Stops at commandline or opening.
outcome openforreading(const std::vector<std::string>& args, std::span<const option> known, commandline* line,
                       outboxdir* dir, outfile* bag, bool* missing);

#endif  // KXPOST_KXOUTBOX_COMMAND_H_

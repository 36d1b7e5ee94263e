/*
 * Reads a subcommand's command line and finds its account. readcommandline splits the arguments
 * into operands and name/value options. readwithaccount adds --account to the options it accepts.
 * takeaccount takes the account from --account, else the first operand, else the configuration.
 * openforreading runs these in order, then opens the outbox.
 */
#include "kxoutbox/command.h"

#include <algorithm>

#include "core/bag.h"
#include "core/home.h"
#include "core/queue.h"
#include "core/shown.h"

namespace kx {

namespace {

const option* find(std::span<const option> known, std::string_view name) {
  auto it = std::find_if(known.begin(), known.end(), [&](const option& o) { return o.name == name; });
  return it == known.end() ? nullptr : &*it;
}

}  // namespace

bool commandline::has(std::string_view name) const {
  return std::any_of(options.begin(), options.end(), [&](const auto& o) { return o.first == name; });
}

std::optional<std::string> commandline::value(std::string_view name) const {
  // Scans from the end so the last repeat wins: "--from=a --from=b" gives "b".
  for (auto it = options.rbegin(); it != options.rend(); ++it) {
    if (it->first == name) return it->second;
  }
  return std::nullopt;
}

status readcommandline(const std::vector<std::string>& args, std::span<const option> known, commandline* line) {
  bool optionsended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsended || arg == "-" || !arg.starts_with("-")) {
      line->operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsended = true;
      continue;
    }
    // The name stops at the first "=": "--older-than=36h" gives "--older-than" and "36h". Without
    // "=", the next argument is the value even if it starts with "-".
    std::size_t equals = arg.find('=');
    std::string name = arg.substr(0, equals);
    const option* o = find(known, name);
    if (o == nullptr) return status::fail("unknown option " + shown(name));
    if (!o->takesvalue && equals != std::string::npos) return status::fail(name + " takes no value");
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (o->takesvalue) {
      // A value-taking option given last fails here rather than reading past args.
      if (i + 1 == args.size()) return status::fail(name + " needs a value");
      value = args[++i];
    }
    line->options.emplace_back(name, value);
  }
  return {};
}

outcome takeaccount(commandline* line, invocation& call, bool required, std::string* account) {
  std::string named;
  // When --account is given, every operand stays in line->operands, so openforreading then fails
  // with more than one account folder.
  if (std::optional<std::string> option = line->value(accountoption.name)) {
    named = *option;
  } else if (!line->operands.empty()) {
    named = line->operands.front();
    line->operands.erase(line->operands.begin());
  } else if (!required && call.configured != nullptr) {
    return call.configured(call.system, account);
  } else {
    return status::fail("no account folder given");
  }
  // Only a leading "~/" gets the home folder; any other path is passed with an empty home.
  return expandhome(named, named.starts_with("~/") ? homefolder(call.system, call.self) : "", account);
}

status readwithaccount(const std::vector<std::string>& args, std::span<const option> known, commandline* line) {
  std::vector<option> all(known.begin(), known.end());
  all.push_back(accountoption);
  return readcommandline(args, all, line);
}

outcome openforreading(invocation& call, std::span<const option> known, commandline* line, outboxdir* dir, outfile* bag,
                       bool* missing) {
  std::string account;
  outcome o = readwithaccount(call.args, known, line);
  if (o.ok()) o = takeaccount(line, call, false, &account);
  // A configuration outcome is returned as it is, not recast as usage.
  if (o.mine() == outcome::own::configuration) return o;
  if (o.ok() && !line->operands.empty()) o = status::fail("more than one account folder given");
  if (!o.ok()) return outcome::of(outcome::own::usage, o.core());
  return openqueue(account, dir, bag, missing);
}

}  // namespace kx

#include "stdmessage.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "addrlist.h"
#include "shown.h"

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool isblank(char c) { return c == ' ' || c == '\t'; }

std::string lowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// What the rules do with a field, by its name.
enum class role { from, to, cc, bcc, subject, dropped, kept };

role roleof(std::string_view name) {
  // The caller's X-Mailer gives way to the tool's own; a Return-Path or a
  // Content-Length would be false once the message is stored.
  static constexpr std::pair<std::string_view, role> roles[] = {
      {"from", role::from},
      {"to", role::to},
      {"cc", role::cc},
      {"bcc", role::bcc},
      {"subject", role::subject},
      {"x-mailer", role::dropped},
      {"return-path", role::dropped},
      {"content-length", role::dropped},
  };
  std::string lower = lowercase(name);
  for (const auto& [known, r] : roles) {
    if (lower == known) return r;
  }
  return role::kept;
}

// A field's value: what follows its colon, without the blanks it starts
// with, unfolded (each line break before a continuation line taken out).
std::string unfolded(std::string_view lines) {
  std::size_t colon = lines.find(':');
  std::string_view rest = colon == npos ? std::string_view() : lines.substr(colon + 1);
  while (!rest.empty() && isblank(rest.front())) rest.remove_prefix(1);
  std::string value;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '\n') value += rest[i];
  }
  return value;
}

// The header block sorted by what the rules do with each field.
struct header {
  std::optional<std::string> from;     // the first From field's value
  std::vector<std::string> lists[3];   // To, Cc and Bcc values that are not empty
  std::optional<std::string> subject;  // the last Subject field's value
  std::string kept;                    // the other fields, as they came
};

constexpr const char* listnames[3] = {"To", "Cc", "Bcc"};
constexpr int to = 0;
constexpr int bcc = 2;

void takefield(std::string_view lines, header& h) {
  std::string_view name = lines.substr(0, lines.find(':'));
  while (!name.empty() && isblank(name.back())) name.remove_suffix(1);
  role r = roleof(name);
  if (r == role::kept) h.kept += lines;
  if (r == role::dropped || r == role::kept) return;
  std::string value = unfolded(lines);
  if (r == role::from && !h.from) h.from = value;
  if (r == role::subject) h.subject = value;
  int list = r == role::to ? 0 : r == role::cc ? 1 : r == role::bcc ? 2 : -1;
  if (list >= 0 && value.find_first_not_of(" \t") != npos) h.lists[list].push_back(value);
}

// Each field is its first line and the continuation lines after it.
header sortfields(std::string_view fields) {
  header h;
  std::size_t begin = 0;
  while (begin < fields.size()) {
    std::size_t end = begin;
    do {
      std::size_t lf = fields.find('\n', end);
      end = lf == npos ? fields.size() : lf + 1;
    } while (end < fields.size() && isblank(fields[end]));
    takefield(fields.substr(begin, end - begin), h);
    begin = end;
  }
  return h;
}

std::string joined(const std::vector<std::string>& values) {
  std::string list;
  for (const std::string& value : values) list += (list.empty() ? "" : ", ") + value;
  return list;
}

bool among(const std::vector<std::string>& addrs, std::string_view addr) {
  return std::any_of(addrs.begin(), addrs.end(), [&](const std::string& a) { return sameaddress(a, addr); });
}

std::vector<std::string> addressesof(const std::string& list) {
  std::vector<std::string> addrs;
  for (listedmailbox& box : parseaddresses(list).mailboxes) addrs.push_back(std::move(box.addr));
  return addrs;
}

status refuse(const std::string& why) { return status::refuse(why + "; nothing was filed"); }

// A NUL byte would cut the list short where GMime reads it, and a line
// break would start a header line of its own.
status checkbytes(std::string_view value, const std::string& what) {
  if (value.find('\0') != npos) return refuse(what + " holds a NUL byte");
  if (value.find_first_of("\r\n") != npos) return refuse(what + " must not hold a line break");
  return {};
}

// Without -t, each address of To, Cc and Bcc must be a given recipient.
status checkgiven(const std::string (&lists)[3], const stdoptions& options) {
  if (options.fieldrecipients) return {};
  for (int i = 0; i < 3; ++i) {
    for (const std::string& addr : addressesof(lists[i])) {
      if (!among(options.recipients, addr)) {
        return refuse(addr + " in the " + listnames[i] +
                      " field is not among the recipients given, and the outbox cannot leave it out");
      }
    }
  }
  return {};
}

// Given recipients in none of the lists join To when there is no To field,
// else Bcc.
void addgiven(std::string (&lists)[3], const stdoptions& options) {
  std::vector<std::string> listed;
  for (const std::string& list : lists) {
    for (std::string& addr : addressesof(list)) listed.push_back(std::move(addr));
  }
  std::vector<std::string> extra;
  for (const std::string& addr : options.recipients) {
    if (!among(listed, addr) && !among(extra, addr)) extra.push_back(addr);
  }
  if (extra.empty()) return;
  std::string& into = lists[to].empty() ? lists[to] : lists[bcc];
  if (!into.empty()) extra.insert(extra.begin(), into);
  into = joined(extra);
}

// Replaces, in place, each unqualified address of the list.
status qualifylist(std::string& list, const char* name, const stdoptions& options) {
  addresslist parsed = parseaddresses(list);
  std::vector<const listedmailbox*> local;
  for (const listedmailbox& box : parsed.mailboxes) {
    if (!qualified(box.addr)) local.push_back(&box);
  }
  if (local.empty()) return {};
  std::string what = "unqualified recipient " + local[0]->addr + " in the " + name + " field";
  if (options.adminaddr.empty() && options.domain.empty()) {
    return refuse(what + ": set adminaddr or domain in the configuration so that the mail client can send to it");
  }
  if (!parsed.placed) return refuse(what + " cannot be replaced: where it stands in the list is unclear");
  std::string rewritten = list;
  for (auto box = local.rbegin(); box != local.rend(); ++box) {
    std::string_view raw = (*box)->rawaddr;
    std::string with = options.adminaddr.empty() ? std::string(raw) + "@" + options.domain : options.adminaddr;
    rewritten.replace(static_cast<std::size_t>(raw.data() - list.data()), raw.size(), with);
  }
  list = rewritten;
  return {};
}

// One mailbox with a display name and nothing else is written in the
// name-and-address form; anything else as the list it is.
void setto(const std::string& list, msginfo& info) {
  if (list.empty()) return;
  addresslist parsed = parseaddresses(list);
  if (parsed.placed && parsed.mailboxes.size() == 1) {
    const listedmailbox& box = parsed.mailboxes[0];
    std::string name = unquotedname(box.rawname);
    if (!name.empty() && box.begin == 0 && box.end == list.size()) {
      info.toname = name;
      info.toaddr = std::string(box.rawaddr);
      return;
    }
  }
  info.toaddr = list;
}

bool firstmailbox(std::string_view text, mailbox* box) {
  addresslist parsed = parseaddresses(text);
  if (parsed.mailboxes.empty()) return false;
  const listedmailbox& first = parsed.mailboxes[0];
  box->name = parsed.placed ? unquotedname(first.rawname) : std::string();
  box->addr = parsed.placed ? std::string(first.rawaddr) : first.addr;
  return true;
}

status takesender(const header& h, const stdoptions& options, msginfo& info) {
  mailbox sender;
  if (h.from) firstmailbox(*h.from, &sender);
  for (const mailbox& fallback : options.senders) {
    if (sender.name.empty()) sender.name = fallback.name;
    if (sender.addr.empty()) sender.addr = fallback.addr;
  }
  if (sender.addr.empty()) return refuse("no sender address: the message has no From field and none is configured");
  if (!qualified(sender.addr) && !options.domain.empty()) sender.addr += "@" + options.domain;
  status s = checkbytes(sender.name, "the sender's name");
  if (s.ok()) s = checkbytes(sender.addr, "the sender's address");
  info.fromname = sender.name;
  info.fromaddr = sender.addr;
  return s;
}

}  // namespace

status takestdheader(std::string_view fields, const stdoptions& options, msginfo& info,
                     std::vector<std::string>* recipients) {
  header h = sortfields(fields);
  std::string lists[3];
  status s = h.from ? checkbytes(*h.from, "the From field") : status();
  for (int i = 0; i < 3 && s.ok(); ++i) {
    lists[i] = joined(h.lists[i]);
    s = checkbytes(lists[i], std::string("the ") + listnames[i] + " field");
  }
  if (s.ok()) s = checkgiven(lists, options);
  if (!s.ok()) return s;
  addgiven(lists, options);
  for (int i = 0; i < 3 && s.ok(); ++i) s = qualifylist(lists[i], listnames[i], options);
  if (!s.ok()) return s;

  recipients->clear();
  for (const std::string& list : lists) {
    for (std::string& addr : addressesof(list)) {
      if (!among(*recipients, addr)) recipients->push_back(std::move(addr));
    }
  }
  if (recipients->empty()) return refuse("no recipient: no address in To, Cc or Bcc, and none given");

  setto(lists[to], info);
  if (!lists[1].empty()) info.cc = lists[1];
  if (!lists[bcc].empty()) info.bcc = lists[bcc];
  info.subject = h.subject;
  info.otherfields = h.kept;
  info.quotenames = true;
  return takesender(h, options, info);
}

status parsearguments(const std::vector<std::string>& args, std::vector<std::string>* addrs) {
  for (const std::string& arg : args) {
    // A line break would let the argument write header lines of its own.
    const std::string named = "the argument \"" + shown(arg) + "\"";
    if (anycontrol(arg)) return status::fail(named + " holds a control character");
    addresslist parsed = parseaddresses(arg);
    if (parsed.mailboxes.empty()) return status::fail(named + " holds no address");
    if (!parsed.unaccounted.empty()) {
      return status::fail(named + " holds \"" + shown(parsed.unaccounted.front()) + "\", which is not one address");
    }
    for (listedmailbox& box : parsed.mailboxes) addrs->push_back(std::move(box.addr));
  }
  return {};
}

status parsemailbox(std::string_view text, mailbox* box) {
  if (text.find('\0') == npos && firstmailbox(text, box)) return {};
  return status::fail("\"" + std::string(text) + "\" holds no address");
}

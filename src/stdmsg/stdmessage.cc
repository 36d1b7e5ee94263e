#include "stdmsg/stdmessage.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include "core/shown.h"
#include "stdmsg/addrlist.h"

namespace kx {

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
enum class role { from, to, cc, bcc, subject, resent, dropped, kept };

role roleof(std::string_view name) {
  // The caller's X-Mailer gives way to the tool's own; a Return-Path or a
  // Content-Length would be false once the message is stored.
  static constexpr std::pair<std::string_view, role> roles[] = {
      {"from", role::from},
      {"to", role::to},
      {"cc", role::cc},
      {"bcc", role::bcc},
      {"subject", role::subject},
      {"resent-to", role::resent},
      {"resent-cc", role::resent},
      {"resent-bcc", role::resent},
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
  std::string resent;                  // the name of the first Resent-To, -Cc or -Bcc field
};

constexpr const char* listnames[3] = {"To", "Cc", "Bcc"};
constexpr int to = 0;
constexpr int bcc = 2;

void takefield(std::string_view lines, header& h) {
  std::string_view name = lines.substr(0, lines.find(':'));
  while (!name.empty() && isblank(name.back())) name.remove_suffix(1);
  role r = roleof(name);
  if (r == role::resent && h.resent.empty()) h.resent = name;
  if (r == role::kept) h.kept += lines;
  if (r == role::dropped || r == role::kept) return;
  std::string value = unfolded(lines);
  if (r == role::from && !h.from) h.from = value;
  if (r == role::subject) h.subject = value;
  int list = r == role::to ? 0 : r == role::cc ? 1 : r == role::bcc ? 2 : -1;
  // A blank after the last address is no part of the list: stored, it
  // would make the To line and record differ from kxpost's for the value.
  while (list >= 0 && !value.empty() && isblank(value.back())) value.pop_back();
  if (list >= 0 && !value.empty()) h.lists[list].push_back(value);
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

// Addresses as a hash set, so that checking a header block full of them
// stays linear in its size.
class addressset {
 public:
  // Whether addr was not there yet; it is from now on.
  bool insert(std::string_view addr) { return keys_.insert(addresskey(addr)).second; }
  bool has(std::string_view addr) const { return keys_.count(addresskey(addr)) != 0; }

 private:
  std::unordered_set<std::string> keys_;
};

// Text from outside as an error line quotes it: shown, and cut short (at
// a character's start) when it is long, since a refused argument may be
// 100 KB of address syntax.
std::string excerpt(std::string_view text) {
  constexpr std::size_t most = 64;
  if (text.size() <= most) return shown(text);
  std::size_t cut = most;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return shown(text.substr(0, cut)) + "...";
}

status refuse(const std::string& why) { return status::refuse(why + "; nothing was filed"); }

// A NUL byte would cut the list short where GMime reads it, and a line
// break would start a header line of its own.
status checkbytes(std::string_view value, const std::string& what) {
  if (value.find('\0') != npos) return refuse(what + " holds a NUL byte");
  if (value.find_first_of("\r\n") != npos) return refuse(what + " must not hold a line break");
  return {};
}

// A mail client may split what GMime does not count (a ';' between two
// addresses, a fragment, a comment left open) into recipients of its own,
// which the caller never named.
status checkaccounted(const addresslist& parsed, const char* name) {
  if (!parsed.unreadable.empty()) return refuse(std::string("the ") + name + " field " + parsed.unreadable);
  if (parsed.unaccounted.empty()) return {};
  return refuse(std::string("the ") + name + " field holds \"" + excerpt(parsed.unaccounted.front()) +
                "\", which is not an address");
}

// Without -t, each address of To, Cc and Bcc must be a given recipient.
status checkgiven(const addresslist (&parsed)[3], const stdoptions& options) {
  if (options.fieldrecipients) return {};
  addressset given;
  for (const std::string& addr : options.recipients) given.insert(addr);
  for (int i = 0; i < 3; ++i) {
    for (const listedmailbox& box : parsed[i].mailboxes) {
      if (!given.has(box.addr)) {
        return refuse(shown(box.addr) + " in the " + listnames[i] +
                      " field is not among the recipients given, and the outbox cannot leave it out");
      }
    }
  }
  return {};
}

// Given recipients in none of the lists join To when there is no To field,
// else Bcc. Returns the list that changed, or -1.
int addgiven(std::string (&lists)[3], const addresslist (&parsed)[3], const stdoptions& options) {
  addressset listed;
  for (const addresslist& list : parsed) {
    for (const listedmailbox& box : list.mailboxes) listed.insert(box.addr);
  }
  std::string extra;
  for (const std::string& addr : options.recipients) {
    if (listed.insert(addr)) extra += (extra.empty() ? "" : ", ") + addr;
  }
  if (extra.empty()) return -1;
  int into = lists[to].empty() ? to : bcc;
  lists[into] += (lists[into].empty() ? "" : ", ") + extra;
  return into;
}

// The bytes a mailbox at [begin, end) of list takes with one of the commas
// beside it: the one before it, unless that is at or before done (where the
// list was already written out to), else the one after it and the blanks
// that follow. A group's colon and semicolon stay.
std::pair<std::size_t, std::size_t> withseparator(std::string_view list, std::size_t begin, std::size_t end,
                                                  std::size_t done) {
  std::size_t before = begin;
  while (before > 0 && isblank(list[before - 1])) --before;
  if (before > done && list[before - 1] == ',') return {before - 1, end};
  std::size_t after = end;
  while (after < list.size() && isblank(list[after])) ++after;
  if (after == list.size() || list[after] != ',') return {begin, end};
  ++after;
  while (after < list.size() && isblank(list[after])) ++after;
  return {begin, after};
}

// Replaces each unqualified address of the list, building the list anew in
// one pass, and *parsed (its reading) with the addresses of the new list,
// whose places are then unknown. A replacement that repeats an address
// already in the field is left out with its comma: the run wrote it, not
// the caller (cron's "root, user1" would otherwise become the admin address
// twice).
status qualifylist(std::string& list, addresslist* parsed, const char* name, const stdoptions& options) {
  addressset seen;
  const listedmailbox* local = nullptr;
  for (const listedmailbox& box : parsed->mailboxes) {
    if (qualified(box.addr)) seen.insert(box.addr);
    else if (local == nullptr) local = &box;
  }
  if (local == nullptr) return {};
  std::string what = "unqualified recipient " + shown(local->addr) + " in the " + name + " field";
  if (options.adminaddr.empty() && options.domain.empty()) {
    return refuse(what + ": set adminaddr or domain in the configuration so that the mail client can send to it");
  }
  if (!parsed->placed) return refuse(what + " cannot be replaced: where it stands in the list is unclear");
  std::string rewritten;
  addresslist result;
  result.placed = false;
  std::size_t copied = 0;
  for (const listedmailbox& box : parsed->mailboxes) {
    if (qualified(box.addr)) {
      result.mailboxes.push_back({box.addr, 0, 0, {}, {}});
      continue;
    }
    bool admin = !options.adminaddr.empty();
    std::string addr = admin ? options.adminaddr : std::string(localpart(box.addr)) + "@" + options.domain;
    std::size_t at = static_cast<std::size_t>(box.rawaddr.data() - list.data());
    if (seen.insert(addr)) {
      rewritten.append(list, copied, at - copied);
      rewritten += admin ? options.adminaddr : std::string(localpart(box.rawaddr)) + "@" + options.domain;
      copied = at + box.rawaddr.size();
      result.mailboxes.push_back({std::move(addr), 0, 0, {}, {}});
      continue;
    }
    auto [from, until] = withseparator(list, box.begin, box.end, copied);
    rewritten.append(list, copied, from - copied);
    copied = until;
  }
  rewritten.append(list, copied);
  list = std::move(rewritten);
  *parsed = std::move(result);
  return {};
}

// One mailbox with a display name and nothing else is written in the
// name-and-address form; anything else as the list it is.
void setto(const std::string& list, const addresslist& parsed, msginfo& info) {
  if (list.empty()) return;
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

// A list's reading when it is unreadable, else an empty one: the From
// field's other faults are no reason to refuse it.
addresslist unreadableonly(std::string_view text) {
  addresslist parsed = parseaddresses(text);
  return parsed.unreadable.empty() ? addresslist() : parsed;
}

bool firstmailbox(std::string_view text, mailbox* box) {
  addresslist parsed = parseaddresses(text);
  if (parsed.mailboxes.empty()) return false;
  const listedmailbox& first = parsed.mailboxes[0];
  box->name = parsed.placed ? unquotedname(first.rawname) : std::string();
  box->addr = parsed.placed ? std::string(first.rawaddr) : first.addr;
  return true;
}

// A name the caller did not give for this message belongs to one address:
// the configured name is nobody else's.
std::string boundname(const std::vector<mailbox>& senders, std::string_view addr) {
  for (const mailbox& sender : senders) {
    if (!sender.name.empty() && sameaddress(sender.addr, addr)) return sender.name;
  }
  return "";
}

status takesender(const header& h, const stdoptions& options, msginfo& info) {
  // A From field without an address (empty, a name alone, or "", which
  // GMime reads as an empty quoted local part) is no From.
  mailbox sender;
  if (!h.from || !firstmailbox(*h.from, &sender) || unquotedname(sender.addr).empty()) sender = {};
  for (const mailbox& fallback : options.senders) {
    if (!sender.addr.empty()) break;
    sender.addr = fallback.addr;
  }
  if (sender.addr.empty()) return refuse("no sender address: the message has no From field and none is configured");
  if (sender.name.empty()) sender.name = options.sendername.value_or(boundname(options.senders, sender.addr));
  if (!qualified(sender.addr)) {
    if (options.senderdomain.empty()) {
      const char* lacks =
          localpart(sender.addr).size() < sender.addr.size() ? " has no domain with a dot" : " has no domain";
      return refuse("the sender address " + shown(sender.addr) + lacks +
                    ", and neither domain in the configuration, /etc/mailname nor the host name gives one");
    }
    sender.addr = std::string(localpart(sender.addr)) + "@" + options.senderdomain;
  }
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
  if (!h.resent.empty()) {
    return refuse("the message has a " + shown(h.resent) +
                  " field: an outbox cannot resend a message, for it has no envelope; send it as a new message");
  }
  std::string lists[3];
  addresslist parsed[3];
  status s = h.from ? checkbytes(*h.from, "the From field") : status();
  if (s.ok() && h.from) s = checkaccounted(unreadableonly(*h.from), "From");
  for (int i = 0; i < 3 && s.ok(); ++i) {
    lists[i] = joined(h.lists[i]);
    s = checkbytes(lists[i], std::string("the ") + listnames[i] + " field");
    if (s.ok()) parsed[i] = parseaddresses(lists[i]);
    if (s.ok()) s = checkaccounted(parsed[i], listnames[i]);
  }
  if (s.ok()) s = checkgiven(parsed, options);
  if (!s.ok()) return s;
  int added = addgiven(lists, parsed, options);
  if (added >= 0) parsed[added] = parseaddresses(lists[added]);
  for (int i = 0; i < 3 && s.ok(); ++i) s = qualifylist(lists[i], &parsed[i], listnames[i], options);
  if (!s.ok()) return s;
  // Only a To line of one mailbox is written otherwise than as it stands.
  if (!parsed[to].placed && parsed[to].mailboxes.size() == 1) parsed[to] = parseaddresses(lists[to]);

  recipients->clear();
  addressset kept;
  for (int i = 0; i < 3; ++i) {
    for (const listedmailbox& box : parsed[i].mailboxes) {
      if (kept.insert(box.addr)) recipients->push_back(box.addr);
    }
  }
  if (recipients->empty()) return refuse("no recipient: no address in To, Cc or Bcc, and none given");

  setto(lists[to], parsed[to], info);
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
    const std::string named = "the argument \"" + excerpt(arg) + "\"";
    if (anycontrol(arg)) return status::fail(named + " holds a control character");
    addresslist parsed = parseaddresses(arg);
    if (!parsed.unreadable.empty()) return status::fail(named + " " + parsed.unreadable);
    if (parsed.mailboxes.empty()) return status::fail(named + " holds no address");
    if (!parsed.unaccounted.empty()) {
      return status::fail(named + " holds \"" + excerpt(parsed.unaccounted.front()) + "\", which is not one address");
    }
    for (listedmailbox& box : parsed.mailboxes) addrs->push_back(std::move(box.addr));
  }
  return {};
}

status parsemailbox(std::string_view text, mailbox* box) {
  status s = checkreadable(text, "\"" + excerpt(text) + "\"");
  if (s.ok() && text.find('\0') == npos && firstmailbox(text, box)) return {};
  return s.ok() ? status::fail("\"" + excerpt(text) + "\" holds no address") : s;
}

status checkreadable(std::string_view text, const std::string& what) {
  addresslist parsed = parseaddresses(text);
  if (parsed.unreadable.empty()) return {};
  return status::fail(what + " " + parsed.unreadable);
}

}  // namespace kx

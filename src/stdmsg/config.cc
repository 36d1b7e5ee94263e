#include "stdmsg/config.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include "core/home.h"
#include "core/shown.h"
#include "stdmsg/addrlist.h"

namespace kx {

namespace {

// Larger than any configuration a person writes; a limit keeps a file that
// is something else from being read whole.
constexpr std::size_t largest = std::size_t{64} * 1024;

bool isblank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && isblank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isblank(text.back())) text.remove_suffix(1);
  return text;
}

// A configuration that cannot be used is input refused as it is: this
// reader serves several front ends, and each of them says, in its own exit
// table, that a refusal of the configuration is its configuration outcome.
status misconfigured(const std::string& line) { return status::refuse(line); }

status badline(const std::string& where, const std::string& reason) { return misconfigured(where + ": " + reason); }

// The value of a line, up to the comment that may follow it: a "#" after a
// blank and outside double quotes (a backslash in quotes escapes the next
// character, as in a mailbox's quoted name). Fails on a quote left open.
status uncommented(std::string_view rest, std::string_view* value) {
  bool quoted = false;
  std::size_t end = rest.size();
  for (std::size_t i = 0; i < rest.size() && end == rest.size(); ++i) {
    char c = rest[i];
    if (quoted && c == '\\') ++i;
    else if (c == '"') quoted = !quoted;
    else if (!quoted && c == '#' && i > 0 && isblank(rest[i - 1])) end = i;
  }
  if (quoted) return status::fail("a double quote is not closed");
  *value = trim(rest.substr(0, end));
  return {};
}

// A value wholly in double quotes, without them.
std::string_view unquoted(std::string_view value) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return value;
  std::string_view inner = value.substr(1, value.size() - 2);
  return inner.find('"') == std::string_view::npos ? inner : value;
}

// from: one mailbox, and nothing else a mail client could read as more.
status checkfrom(std::string_view value) {
  addresslist parsed = parseaddresses(value);
  if (!parsed.unreadable.empty()) return status::fail("from " + parsed.unreadable);
  if (parsed.mailboxes.empty()) return status::fail("from \"" + shown(value) + "\" holds no address");
  if (parsed.mailboxes.size() > 1 || !parsed.unaccounted.empty() || !parsed.placed) {
    return status::fail("from \"" + shown(value) + "\" is not one mailbox such as \"Name <address>\"");
  }
  return {};
}

// adminaddr replaces the address inside a recipient's angle brackets, so it
// is a bare address, with a domain the mail client can send to.
status checkadminaddr(std::string_view value) {
  addresslist parsed = parseaddresses(value);
  bool bare = parsed.mailboxes.size() == 1 && parsed.unaccounted.empty() && parsed.placed &&
              parsed.mailboxes[0].rawaddr == value && qualified(parsed.mailboxes[0].addr);
  if (bare) return {};
  return status::fail("adminaddr \"" + shown(value) + "\" is not one address with a domain, such as admin@example.org");
}

status checkvalue(const std::string& key, std::string_view value) {
  if (value.empty()) return status::fail(key + " has no value");
  // A line break or another control byte would become structure in the
  // header lines and paths these values end up in.
  if (anycontrol(value)) return status::fail(key + " \"" + shown(value) + "\" holds a control character");
  if (key == "from") return checkfrom(value);
  if (key == "adminaddr") return checkadminaddr(value);
  if (key == "domain" && !isdomainname(value)) {
    return status::fail("domain \"" + shown(value) + "\" is not a domain name such as example.org");
  }
  return {};
}

// One line of a file, neither blank nor a comment.
status takeline(std::string_view line, const std::string& where, settings* s) {
  std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return badline(where, "not a \"key = value\" line");
  std::string key(trim(line.substr(0, equals)));
  std::pair<const char*, std::string*> keys[] = {
      {"account", &s->account}, {"from", &s->from}, {"adminaddr", &s->adminaddr}, {"domain", &s->domain}};
  for (auto [name, setting] : keys) {
    if (key != name) continue;
    std::string_view value;
    status st = uncommented(line.substr(equals + 1), &value);
    if (st.ok() && key != "from") value = unquoted(value);
    if (st.ok()) st = checkvalue(key, value);
    if (!st.ok()) return badline(where, st.line());
    if (!setting->empty()) return {};
    *setting = value;
    if (key == "from") s->fromwhere = where;
    return {};
  }
  return badline(where, "unknown key \"" + shown(key) + "\" (known: account, from, adminaddr, domain)");
}

// Whether what was opened at path may decide what root does: the checks
// are on the open file, so that nothing can be swapped in after them.
status trusted(file& f, const std::string& path) {
  fileinfo info;
  syserror err = f.info(&info);
  if (err != 0) return fileerror("read", path, err);
  if (info.type != filetype::regular) return misconfigured(fileerror("read", path, "it is not a regular file").line());
  if (info.size > static_cast<std::int64_t>(largest)) {
    return misconfigured(fileerror("read", path, "it is larger than 64 KiB").line());
  }
  if (info.owner == fileowner::other) {
    return misconfigured(fileerror("read", path, "it is owned by another user than root or you").line());
  }
  if ((info.mode & 022) != 0) {
    return misconfigured(fileerror("read", path, "it is writable by group or others (chmod go-w)").line());
  }
  return {};
}

// The whole file, or *missing when there is none. Permissions are the
// user's to fix (configuration); anything else may pass (failed).
status readconfig(env& system, const std::string& path, std::string* text, bool* missing) {
  *missing = false;
  std::unique_ptr<file> f;
  syserror err = system.openinput(path, &f);
  if (err == ENOENT || err == ENOTDIR) {
    *missing = true;
    return {};
  }
  if (err == EACCES || err == EPERM) return misconfigured(fileerror("open", path, err).line());
  if (err != 0) return fileerror("open", path, err);
  status s = trusted(*f, path);
  char block[4096];
  for (std::size_t got = 1; s.ok() && got > 0;) {
    err = f->read(block, sizeof block, &got);
    if (err != 0) s = fileerror("read", path, err);
    text->append(block, got);
    if (text->size() > largest) s = misconfigured(fileerror("read", path, "it is larger than 64 KiB").line());
  }
  err = f->close();
  if (s.ok() && err != 0) s = fileerror("read", path, err);
  return s;
}

std::string capitalized(std::string word) {
  if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return word;
}

std::string placeslooked(const configsources& sources) {
  std::string places = "--account, KXPOST_ACCOUNT";
  for (const std::string& file : sources.files) places += ", " + file;
  return places;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The first line of a small file; empty when it cannot be read.
std::string firstline(env& system, const std::string& path) {
  std::unique_ptr<file> f;
  if (system.openinput(path, &f) != 0) return "";
  char block[1024];
  std::size_t got = 0;
  std::string text;
  if (f->read(block, sizeof block, &got) == 0) text.assign(block, got);
  (void)f->close();  // read only: nothing of ours to lose
  return std::string(trim(text.substr(0, text.find('\n'))));
}

}  // namespace

std::vector<std::string> configfiles(std::string_view xdgconfighome, std::string_view home) {
  std::vector<std::string> files;
  if (!xdgconfighome.empty() && xdgconfighome.front() == '/') {
    files.push_back(std::string(xdgconfighome) + "/kxpost/config");
  } else if (!home.empty()) {
    files.push_back(std::string(home) + "/.config/kxpost/config");
  }
  files.emplace_back("/etc/kxpost.conf");
  return files;
}

configsources configsourcesof(env& system, const std::string& accountoption, const char* self) {
  configsources sources;
  sources.accountoption = accountoption;
  sources.envaccount = environment("KXPOST_ACCOUNT");
  sources.envfrom = environment("KXPOST_FROM");
  sources.home = homefolder(system, self);
  sources.files = configfiles(environment("XDG_CONFIG_HOME"), sources.home);
  return sources;
}

status parseconfig(std::string_view text, const std::string& path, settings* s) {
  int number = 0;
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view line = trim(text.substr(0, lf));
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    ++number;
    if (line.empty() || line.front() == '#') continue;
    status st = takeline(line, path + ":" + std::to_string(number), s);
    if (!st.ok()) return st;
  }
  return {};
}

status configure(env& system, const configsources& sources, settings* s) {
  if (s->account.empty()) s->account = sources.accountoption;
  if (s->account.empty()) s->account = sources.envaccount;
  if (s->from.empty() && !sources.envfrom.empty()) {
    status st = checkvalue("from", sources.envfrom);
    if (!st.ok()) return misconfigured("KXPOST_FROM: " + st.line());
    s->from = sources.envfrom;
    s->fromwhere = "KXPOST_FROM";
  }
  for (const std::string& path : sources.files) {
    std::string text;
    bool missing = false;
    status st = readconfig(system, path, &text, &missing);
    if (st.ok() && !missing) st = parseconfig(text, path, s);
    if (!st.ok()) return st;
  }
  if (!s->from.empty() && s->domain.empty()) {
    addresslist parsed = parseaddresses(s->from);
    const std::string& addr = parsed.mailboxes.at(0).addr;
    if (!qualified(addr)) {
      const char* lacks = localpart(addr).size() < addr.size() ? " has no domain with a dot" : " has no domain";
      return badline(s->fromwhere, "from's address " + shown(addr) + lacks + ": write it with one, or set domain");
    }
  }
  if (s->account.empty()) return misconfigured("no account configured; looked at " + placeslooked(sources));
  status st = expandhome(s->account, sources.home, &s->account);
  return st.ok() ? st : misconfigured("account " + st.line());
}

std::string maildomain(env& system, const settings& s, const std::string& mailname) {
  if (!s.domain.empty()) return s.domain;
  // Debian's installer writes the host name there, which without a dot is
  // no domain a mail server takes either.
  std::string named = firstline(system, mailname);
  if (named.find('.') != std::string::npos && isdomainname(named)) return named;
  std::string host = system.hostname();
  if (host.find('.') != std::string::npos && isdomainname(host)) return host;
  return "";
}

bool isdomainname(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    char c = i < name.size() ? name[i] : '.';
    if (c == '.') {
      if (label == 0 || label > 63 || name[i - 1] == '-' || name[i - label] == '-') return false;
      label = 0;
      continue;
    }
    bool letterordigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letterordigit && c != '-') return false;
    ++label;
  }
  return true;
}

loginsender loginof(env& system) {
  login me = system.whoami();
  loginsender sender;
  sender.addr = me.name;
  std::string_view gecos = me.fullname;
  gecos = gecos.substr(0, gecos.find(','));
  for (char c : gecos) sender.name += c == '&' ? capitalized(me.name) : std::string(1, c);
  return sender;
}

}  // namespace kx

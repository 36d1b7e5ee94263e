#include "config.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

bool isblank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && isblank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isblank(text.back())) text.remove_suffix(1);
  return text;
}

void setonce(std::string& setting, std::string_view value) {
  if (setting.empty()) setting = value;
}

status badline(const std::string& path, int number, const std::string& reason) {
  return status::fail(path + ":" + std::to_string(number) + ": " + reason);
}

// One line of a file, neither blank nor a comment.
status takeline(std::string_view line, const std::string& path, int number, settings* s) {
  std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return badline(path, number, "not a \"key = value\" line");
  std::string key(trim(line.substr(0, equals)));
  std::string_view value = trim(line.substr(equals + 1));
  std::pair<const char*, std::string*> keys[] = {
      {"account", &s->account}, {"from", &s->from}, {"adminaddr", &s->adminaddr}, {"domain", &s->domain}};
  for (auto [name, setting] : keys) {
    if (key != name) continue;
    if (value.empty()) return badline(path, number, key + " has no value");
    setonce(*setting, value);
    return {};
  }
  return badline(path, number, "unknown key \"" + key + "\" (known: account, from, adminaddr, domain)");
}

// The whole file, or *missing when there is none.
status readconfig(const std::string& path, std::string* text, bool* missing) {
  *missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && errno == ENOENT) {
    *missing = true;
    return {};
  }
  if (fd < 0) return fileerror("open", path, errno);
  char block[4096];
  for (;;) {
    ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : 0;
      ::close(fd);
      return err == 0 ? status() : fileerror("read", path, err);
    }
    text->append(block, static_cast<std::size_t>(n));
  }
}

std::string expandhome(const std::string& path, const std::string& home) {
  if (home.empty() || path.rfind("~/", 0) != 0) return path;
  return home + path.substr(1);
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

status parseconfig(std::string_view text, const std::string& path, settings* s) {
  int number = 0;
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view line = trim(text.substr(0, lf));
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    ++number;
    if (line.empty() || line.front() == '#') continue;
    status st = takeline(line, path, number, s);
    if (!st.ok()) return st;
  }
  return {};
}

status configure(const configsources& sources, settings* s) {
  setonce(s->account, sources.accountoption);
  setonce(s->account, sources.envaccount);
  setonce(s->from, sources.envfrom);
  for (const std::string& path : sources.files) {
    std::string text;
    bool missing = false;
    status st = readconfig(path, &text, &missing);
    if (st.ok() && !missing) st = parseconfig(text, path, s);
    if (!st.ok()) return st;
  }
  if (s->account.empty()) return status::fail("no account configured; looked at " + placeslooked(sources));
  s->account = expandhome(s->account, sources.home);
  return {};
}

loginsender whoami() {
  loginsender me;
  std::vector<char> host(256);
  if (::gethostname(host.data(), host.size() - 1) != 0) host[0] = '\0';
  host.back() = '\0';
  const passwd* pw = ::getpwuid(::getuid());
  if (pw == nullptr || pw->pw_name == nullptr) return me;
  std::string login = pw->pw_name;
  me.addr = host[0] != '\0' ? login + "@" + host.data() : login;
  std::string_view gecos = pw->pw_gecos != nullptr ? pw->pw_gecos : "";
  gecos = gecos.substr(0, gecos.find(','));
  for (char c : gecos) me.name += c == '&' ? capitalized(login) : std::string(1, c);
  return me;
}

// The configuration: which source gives each setting, what a file may hold
// and mean, which files are trusted, and the sender's domain.
#include "stdmsg/config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/home.h"
#include "env/posix/env_posix.h"
#include "testutil.h"

namespace kx {

namespace {

TEST(Config, FilesAreTheUsersThenTheSystems) {
  // The user's file comes from XDG_CONFIG_HOME, or from HOME/.config when that is empty or
  // relative, and the system file always comes last. With neither HOME nor XDG_CONFIG_HOME only
  // the system file is left.
  EXPECT_EQ(configfiles("/x/cfg", "/home/a"), (std::vector<std::string>{"/x/cfg/kxpost/config", "/etc/kxpost.conf"}));
  // A relative XDG_CONFIG_HOME is ignored, as the XDG rules say.
  EXPECT_EQ(configfiles("cfg", "/home/a"),
            (std::vector<std::string>{"/home/a/.config/kxpost/config", "/etc/kxpost.conf"}));
  EXPECT_EQ(configfiles("", "/home/a"),
            (std::vector<std::string>{"/home/a/.config/kxpost/config", "/etc/kxpost.conf"}));
  EXPECT_EQ(configfiles("", ""), (std::vector<std::string>{"/etc/kxpost.conf"}));
}

TEST(Config, AFileSetsWhatIsStillUnset) {
  settings s;
  s.domain = "earlier.example.org";
  const std::string text =
      "# the account the mail client reads\n"
      "\n"
      "account = /home/alice/korvex/alice\n"
      "  from=Alice Liddell <alice@example.org>  \r\n"
      "\tadminaddr =\talice@example.org\n"
      "domain = later.example.org\n"
      "account = /ignored/second/line";
  // domain was already set, so the file's domain is passed over. Of the two account lines only the
  // first counts. Blanks around key, '=' and value and a trailing CR are dropped, and so are
  // comment and blank lines, though they still count toward line numbers.
  ASSERT_TRUE(parseconfig(text, "/f", &s).ok());
  EXPECT_EQ(s.account, "/home/alice/korvex/alice");
  EXPECT_EQ(s.from, "Alice Liddell <alice@example.org>");
  EXPECT_EQ(s.fromwhere, "/f:4");
  EXPECT_EQ(s.adminaddr, "alice@example.org");
  EXPECT_EQ(s.domain, "earlier.example.org");
}

// What a value means: comments people write beside it are no part of it,
// and quotes around a whole value are no part of it either, but a
// mailbox's quotes are its display name's.
TEST(Config, CommentsAndQuotesAreNoPartOfAValue) {
  struct meaning {
    const char* what;
    std::string text;
    settings expected;
  };
  // Each expected settings lists account, from, adminaddr, domain and fromwhere in that order.
  // fromwhere stays empty when no from line is given.
  const meaning cases[] = {
      {"docs/mail-programs.md's sample, comments and all",
       "# ~/.config/kxpost/config\n"
       "account = ~/korvex/alice\n"
       "from = Alice Liddell <alice@example.org>\n"
       "adminaddr = alice@example.org     # what cron's \"root\" and other local names become\n"
       "domain = example.org              # else what they, and a bare sender, are qualified with\n",
       {"~/korvex/alice", "Alice Liddell <alice@example.org>", "alice@example.org", "example.org", "/f:3"}},
      {"a # inside a mailbox's quoted name; its quotes stay",
       "from = \"Team #1\" <team@example.org>   # the team\n",
       {"", "\"Team #1\" <team@example.org>", "", "", "/f:1"}},
      {"an escaped quote in the name does not end it",
       "from = \"Team \\\" #1\" <team@example.org>\n",
       {"", "\"Team \\\" #1\" <team@example.org>", "", "", "/f:1"}},
      {"quoted values lose their quotes",
       "account = \"~/korvex/acct\"\nadminaddr = \"admin@example.org\"  # c\ndomain = \"example.org\"\n",
       {"~/korvex/acct", "", "admin@example.org", "example.org", ""}},
      {"a # not after a blank is part of the value", "account = /srv/mail#2\n", {"/srv/mail#2", "", "", "", ""}},
      {"a # inside quotes is part of the value", "account = \"/srv/a #2\"\n", {"/srv/a #2", "", "", "", ""}},
      {"a quote inside a value is no quoting", "account = /srv/\"a\"/b\n", {"/srv/\"a\"/b", "", "", "", ""}},
  };
  for (const meaning& c : cases) {
    SCOPED_TRACE(c.what);
    settings s;
    status st = parseconfig(c.text, "/f", &s);
    ASSERT_TRUE(st.ok()) << st.line();
    EXPECT_EQ(s.account, c.expected.account);
    EXPECT_EQ(s.from, c.expected.from);
    EXPECT_EQ(s.adminaddr, c.expected.adminaddr);
    EXPECT_EQ(s.domain, c.expected.domain);
    EXPECT_EQ(s.fromwhere, c.expected.fromwhere);
  }
}

TEST(Config, ABadLineIsNamedByFileAndLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"account = /a\ncolour = blue\n",
       "/etc/kxpost.conf:2: unknown key \"colour\" (known: account, from, adminaddr, domain)"},
      {"# fine\n\naccount /a\n", "/etc/kxpost.conf:3: not a \"key = value\" line"},
      {"domain =\n", "/etc/kxpost.conf:1: domain has no value"},
      {"domain = # nothing but a comment\n", "/etc/kxpost.conf:1: domain has no value"},
      {"Account = /a\n", "/etc/kxpost.conf:1: unknown key \"Account\" (known: account, from, adminaddr, domain)"},
      {"account = \"/a\n", "/etc/kxpost.conf:1: a double quote is not closed"},
      {"from = \"Team #1 <team@example.org>\n", "/etc/kxpost.conf:1: a double quote is not closed"},
      {"from = Alice Liddell\n", "/etc/kxpost.conf:1: from \"Alice Liddell\" holds no address"},
      {"from = a@example.org, b@example.org\n",
       "/etc/kxpost.conf:1: from \"a@example.org, b@example.org\" is not one mailbox such as \"Name <address>\""},
      {"from = a@example.org;b@example.org\n",
       "/etc/kxpost.conf:1: from \"a@example.org;b@example.org\" is not one mailbox such as \"Name <address>\""},
      {"adminaddr = root\n",
       "/etc/kxpost.conf:1: adminaddr \"root\" is not one address with a domain, such as admin@example.org"},
      {"adminaddr = Admin <admin@example.org>\n",
       "/etc/kxpost.conf:1: adminaddr \"Admin <admin@example.org>\" is not one address with a domain, such as "
       "admin@example.org"},
      {"adminaddr = a@example.org, b@example.org\n",
       "/etc/kxpost.conf:1: adminaddr \"a@example.org, b@example.org\" is not one address with a domain, such as "
       "admin@example.org"},
      {"domain = example.org.\n",
       "/etc/kxpost.conf:1: domain \"example.org.\" is not a domain name such as example.org"},
      {"domain = exa mple.org\n",
       "/etc/kxpost.conf:1: domain \"exa mple.org\" is not a domain name such as example.org"},
      {"domain = -x.org\n", "/etc/kxpost.conf:1: domain \"-x.org\" is not a domain name such as example.org"},
      {"account = /a\x01"
       "b\n",
       "/etc/kxpost.conf:1: account \"/a\\x01b\" holds a control character"},
      // A shadowed line is checked all the same: its mistake would otherwise
      // go unseen until the line above it goes.
      {"domain = example.org\ndomain = example..org\n",
       "/etc/kxpost.conf:2: domain \"example..org\" is not a domain name such as example.org"},
  };
  // Every refusal is kind refused and names the file and line. Keys are case-sensitive, a value
  // that is only a comment counts as empty, and control bytes are shown as \x escapes.
  for (const auto& [text, line] : cases) {
    settings s;
    status st = parseconfig(text, "/etc/kxpost.conf", &s);
    EXPECT_EQ(st.what(), status::kind::refused) << text;
    EXPECT_EQ(st.line(), line) << text;
  }
}

// A configuration file owned as the test's user, mode 0644, in a scratch
// folder.
std::string ownfile(const scratchdir& dir, const std::string& name, const std::string& text) {
  // The file is written with writeconfig, and its path is returned so a test can list it among the
  // sources.
  std::string path = dir / name;
  writeconfig(path, text);
  return path;
}

TEST(Config, EachSettingComesFromTheFirstSourceThatSetsIt) {
  scratchdir dir;
  std::string user = ownfile(dir, "user", "account = ~/korvex/user\nfrom = User <user@x>\ndomain = user.example.org\n");
  std::string system =
      ownfile(dir, "system", "account = /system\nadminaddr = root@system.example.org\ndomain = system.example.org\n");
  configsources sources;
  sources.home = "/home/u";
  // Entries that do not exist, even inside a folder that does not exist, are passed over without
  // error.
  sources.files = {dir / "missing", dir / "missingfolder/config", user, system};

  settings fromfiles;
  ASSERT_TRUE(configure(testenv(), sources, &fromfiles).ok());
  // account, from and domain come from the user's file and adminaddr from the system's, each from
  // the first file that sets it. A leading ~/ is expanded with sources.home.
  EXPECT_EQ(fromfiles.account, "/home/u/korvex/user");
  EXPECT_EQ(fromfiles.from, "User <user@x>");
  EXPECT_EQ(fromfiles.adminaddr, "root@system.example.org");
  EXPECT_EQ(fromfiles.domain, "user.example.org");

  // Environment values outrank the files.
  sources.envaccount = "/from/env";
  sources.envfrom = "Env <env@x>";
  settings fromenv;
  ASSERT_TRUE(configure(testenv(), sources, &fromenv).ok());
  EXPECT_EQ(fromenv.account, "/from/env");
  EXPECT_EQ(fromenv.from, "Env <env@x>");

  // The option outranks the environment for account.
  sources.accountoption = "/from/option";
  settings fromoption;
  ASSERT_TRUE(configure(testenv(), sources, &fromoption).ok());
  EXPECT_EQ(fromoption.account, "/from/option");
}

TEST(Config, NoAccountOrABadFileIsAnError) {
  scratchdir dir;
  std::string user = ownfile(dir, "user", "from = User <user@x.org>\n");
  configsources sources;
  sources.files = {user, dir / "missing"};
  settings s;
  status st = configure(testenv(), sources, &s);
  EXPECT_EQ(st.what(), status::kind::refused);
  // The refusal lists every place looked at in order, including files that do not exist.
  EXPECT_EQ(st.line(),
            "no account configured; looked at --account, KXPOST_ACCOUNT, " + user + ", " + (dir / "missing"));

  // A bad file stops the run even where an earlier source gave an account:
  // its mistake would otherwise go unseen until it mattered.
  std::string bad = ownfile(dir, "bad", "acount = /typo\n");
  // The account comes from the option here, yet the typo in the file still stops configure.
  sources.accountoption = "/a";
  sources.files = {bad};
  st = configure(testenv(), sources, &s);
  EXPECT_EQ(st.line(), bad + ":1: unknown key \"acount\" (known: account, from, adminaddr, domain)");
}

// from's address needs a domain, its own or the configured one, wherever
// the two come from; KXPOST_FROM is held to what a file's from is.
TEST(Config, TheConfiguredSenderIsQualified) {
  scratchdir dir;
  struct sendercase {
    std::string envfrom;
    std::string userfile;
    std::string systemfile;
    std::string line;  // empty: fine
  };
  const std::string user = dir / "user";
  const std::string system = dir / "system";
  // An address without a domain is refused unless some file sets domain, whichever file that is.
  // The refusal names the user file's line or KXPOST_FROM, and a newline in the environment value
  // shows as \x0A.
  const sendercase cases[] = {
      {"", "from = Me <me>\n", "", user + ":1: from's address me has no domain: write it with one, or set domain"},
      {"", "from = Me <me>\n", "domain = example.org\n", ""},
      {"", "domain = example.org\n", "from = Me <me>\n", ""},
      {"Env <env>", "", "", "KXPOST_FROM: from's address env has no domain: write it with one, or set domain"},
      {"Env Name", "", "", "KXPOST_FROM: from \"Env Name\" holds no address"},
      {"Env <env@x>\nBcc: e@x", "", "", "KXPOST_FROM: from \"Env <env@x>\\x0ABcc: e@x\" holds a control character"},
  };
  for (const sendercase& c : cases) {
    SCOPED_TRACE(c.envfrom + c.userfile + c.systemfile);
    // Both files are rewritten for every case; an empty text leaves a file with no settings.
    ownfile(dir, "user", c.userfile);
    ownfile(dir, "system", c.systemfile);
    configsources sources;
    sources.accountoption = "/a";
    sources.envfrom = c.envfrom;
    sources.files = {user, system};
    settings s;
    status st = configure(testenv(), sources, &s);
    EXPECT_EQ(st.line(), c.line);
    EXPECT_EQ(st.what(), c.line.empty() ? status::kind::ok : status::kind::refused);
  }
}

// Run as root for cron, a file decides where root writes and to whom mail
// goes: only one its reader or root owns, that no one else may change.
TEST(Config, OnlyAFileNoOneElseCanChangeIsRead) {
  scratchdir dir;
  std::string good = ownfile(dir, "good", "account = /good\n");
  std::string link = dir / "link";
  // configure follows the link, so the checks apply to the file it points to.
  ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);  // as dotfile managers make them
  std::filesystem::create_directory(dir / "folder");
  struct trustcase {
    const char* what;
    std::string path;
    unsigned mode;
    std::string reason;  // empty: read
  };
  const trustcase cases[] = {
      {"a file of the user's", good, 0644, ""},
      {"a link to a file of the user's", link, 0644, ""},
      {"group-writable", good, 0664, "it is writable by group or others (chmod go-w)"},
      {"writable by others", good, 0646, "it is writable by group or others (chmod go-w)"},
      {"a folder", dir / "folder", 0755, "it is not a regular file"},
  };
  // Each case sets its own mode on the same file before reading. Group or other write bits and a
  // non-regular file are refused, naming the reason.
  for (const trustcase& c : cases) {
    SCOPED_TRACE(c.what);
    ::chmod(c.path.c_str(), c.mode);
    configsources sources;
    sources.files = {c.path};
    settings s;
    status st = configure(testenv(), sources, &s);
    if (c.reason.empty()) {
      EXPECT_TRUE(st.ok()) << st.line();
      EXPECT_EQ(s.account, "/good");
    } else {
      EXPECT_EQ(st.what(), status::kind::refused);
      EXPECT_EQ(st.line(), "cant read file [" + c.path + "]: " + c.reason);
    }
  }
  ::chmod(good.c_str(), 0644);

  // good goes back to 0644 after the loop because the root-only check below reads it through link.
  // Here a file over 64 KiB is refused even though its first line is valid.
  std::string big = ownfile(dir, "big", "account = /big\n" + std::string(64 * 1024, '#') + "\n");
  configsources sources;
  sources.files = {big};
  settings s;
  EXPECT_EQ(configure(testenv(), sources, &s).line(), "cant read file [" + big + "]: it is larger than 64 KiB");

  // Only root can change a file's owner, so the last check runs only as root.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user, to see it refused";
  ASSERT_EQ(::chown(good.c_str(), 65534, 65534), 0);
  sources.files = {link};
  status st = configure(testenv(), sources, &s);
  EXPECT_EQ(st.what(), status::kind::refused);
  EXPECT_EQ(st.line(), "cant read file [" + link + "]: it is owned by another user than root or you");
}

TEST(Config, TildeIsTheHomeFolder) {
  scratchdir dir;
  std::string system = ownfile(dir, "system", "account = \"~/korvex/acct\"\n");
  configsources sources;
  sources.home = "/home/u";
  sources.files = {system};
  settings s;
  ASSERT_TRUE(configure(testenv(), sources, &s).ok());
  EXPECT_EQ(s.account, "/home/u/korvex/acct");

  sources.home.clear();
  s = {};
  status st = configure(testenv(), sources, &s);
  EXPECT_EQ(st.what(), status::kind::refused);
  EXPECT_EQ(st.line(), "account \"~/korvex/acct\" starts with ~/, but there is no home folder (HOME is unset)");
}

// The machine as homefolder sees it: the password entry's home is the
// test's, and what would go to standard error and the log is kept.
class homemachine : public posixenv {
 public:
  // The home given is what the password entry reports for the case.
  explicit homemachine(std::string home) : home_(std::move(home)) {}
  login whoami() override { return {"u", "", home_}; }
  std::unique_ptr<file> standard(int stream) override {
    // Standard error goes to a scratch file so warnings can be read back; other streams go to the
    // real ones.
    if (stream != 2) return posixenv::standard(stream);
    return adoptdescriptor(::open(err_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600), true);
  }
  // Log lines are collected as "ident: line" to compare with standard error.
  void log(bool, const std::string& ident, const std::string& line) override { logged_ += ident + ": " + line + "\n"; }

  // Empty when nothing ever opened standard error, since the file is created only on first use.
  std::string errors() const { return exists(err_) ? readfile(err_) : ""; }
  const std::string& logged() const { return logged_; }

 private:
  std::string home_;
  scratchdir dir_;
  std::string err_ = dir_ / "stderr";
  std::string logged_;
};

// A HOME the user does not own (cron started from root's shell gives users
// HOME=/root) gives way to the password entry's home, as ssh does; saying
// so on standard error and in the log. Run as root, HOME must be root's.
TEST(Config, AHomeTheUserDoesNotOwnGivesWayToThePasswordEntrysHome) {
  scratchdir dir;
  const std::string own = dir / "own";
  const std::string other = dir / "other";
  std::filesystem::create_directories(own);
  std::filesystem::create_directories(other);
  // As anyone but root, "/" is another's; as root, a folder given away.
  const std::string others = ::geteuid() == 0 ? other : std::string("/");
  // For anyone but root, "/" already belongs to someone else; root hands a scratch folder to
  // another uid instead.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
  }
  writefile(dir / "file", "");
  const struct {
    const char* what;
    std::optional<std::string> home;
    std::string entry;
    std::string expected;
    bool warns;
  } cases[] = {
      {"a home of one's own", own, "/home/u", own, false},
      {"another's", others, "/home/u", "/home/u", true},
      {"a file", dir / "file", "/home/u", "/home/u", true},
      {"nothing there", dir / "none", "/home/u", "/home/u", true},
      {"HOME unset", std::nullopt, "/home/u", "/home/u", false},
      {"no entry to go to", others, "", others, false},
  };
  // The cases change HOME for the whole process, so its value is saved and put back after the
  // loop.
  const char* saved = std::getenv("HOME");
  const std::string before = saved != nullptr ? saved : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A case without a value runs with HOME unset.
    if (c.home) ::setenv("HOME", c.home->c_str(), 1);
    else ::unsetenv("HOME");
    homemachine machine(c.entry);
    EXPECT_EQ(homefolder(machine, "kxtest"), c.expected);
    // A warning is given only when HOME is set, unusable and an entry home exists. With HOME unset
    // the entry is taken silently, and with no entry an unowned HOME is kept without a warning.
    const std::string warning = c.warns
                                    ? "kxtest: HOME (" + c.home.value_or("") + ") is not a directory you own; using " +
                                          c.entry + ", your home in the password database\n"
                                    : "";
    EXPECT_EQ(machine.errors(), warning);
    EXPECT_EQ(machine.logged(), warning);
  }
  if (saved != nullptr) ::setenv("HOME", before.c_str(), 1);
  else ::unsetenv("HOME");
}

// The machine as the sender's domain sees it: its host name is the test's.
class namedhost : public posixenv {
 public:
  // Only hostname is replaced; everything else is posixenv's.
  explicit namedhost(std::string host) : host_(std::move(host)) {}
  std::string hostname() override { return host_; }

 private:
  std::string host_;
};

// The configured domain comes first. Next is the first line of the mailname file if it is a domain
// name with a dot, then a host name with a dot and no blank; with none of these the result is
// empty.
TEST(Config, AnUnqualifiedSenderTakesTheDomainThenMailnameThenADottedHostName) {
  scratchdir dir;
  std::string mailname = dir / "mailname";
  struct domaincase {
    const char* what;
    std::string domain;
    std::optional<std::string> mailname;  // none: no such file
    std::string host;
    std::string expected;
  };
  const domaincase cases[] = {
      {"the configured domain first", "example.org", "mail.example.net\n", "host.example.com", "example.org"},
      {"then /etc/mailname's first line", "", "mail.example.net\nignored\n", "host.example.com", "mail.example.net"},
      {"then a host name with a dot", "", std::nullopt, "host.example.com", "host.example.com"},
      {"a mailname that is no domain name is passed over", "", "not a domain\n", "host.example.com",
       "host.example.com"},
      {"a host name without a dot is no mail domain", "", std::nullopt, "vm", ""},
      {"nor is a mailname without one, as Debian's installer may write it", "", "vm\n", "host.example.com",
       "host.example.com"},
      {"whatever the host name", "", "vm\n", "vm", ""},
      {"nor is a host name with a blank", "", "", "a b.example", ""},
  };
  for (const domaincase& c : cases) {
    SCOPED_TRACE(c.what);
    // Removed before each case so a case with no mailname sees no file at all.
    std::filesystem::remove(mailname);
    if (c.mailname) writefile(mailname, *c.mailname);
    settings s;
    s.domain = c.domain;
    namedhost machine(c.host);
    EXPECT_EQ(maildomain(machine, s, mailname), c.expected);
  }
}

// The login name is the sender of last resort, a bare name without '@' that maildomain is left to
// qualify.
TEST(Config, TheLoginIsTheLastSender) {
  loginsender me = loginof(testenv());
  EXPECT_EQ(me.addr, testenv().whoami().name);
  EXPECT_FALSE(me.addr.empty());
  EXPECT_EQ(me.addr.find('@'), std::string::npos);  // maildomain qualifies it
}

}  // namespace

}  // namespace kx

// The configuration: which source gives each setting, and what a file may
// hold.
#include "config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

TEST(Config, FilesAreTheUsersThenTheSystems) {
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
  ASSERT_TRUE(parseconfig(text, "/f", &s).ok());
  EXPECT_EQ(s.account, "/home/alice/korvex/alice");
  EXPECT_EQ(s.from, "Alice Liddell <alice@example.org>");
  EXPECT_EQ(s.adminaddr, "alice@example.org");
  EXPECT_EQ(s.domain, "earlier.example.org");
}

TEST(Config, ABadLineIsNamedByFileAndLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"account = /a\ncolour = blue\n",
       "/etc/kxpost.conf:2: unknown key \"colour\" (known: account, from, adminaddr, domain)"},
      {"# fine\n\naccount /a\n", "/etc/kxpost.conf:3: not a \"key = value\" line"},
      {"domain =\n", "/etc/kxpost.conf:1: domain has no value"},
      {"Account = /a\n", "/etc/kxpost.conf:1: unknown key \"Account\" (known: account, from, adminaddr, domain)"},
  };
  for (const auto& [text, line] : cases) {
    settings s;
    status st = parseconfig(text, "/etc/kxpost.conf", &s);
    EXPECT_EQ(st.line(), line) << text;
  }
}

TEST(Config, EachSettingComesFromTheFirstSourceThatSetsIt) {
  scratchdir dir;
  writefile(dir / "user", "account = ~/korvex/user\nfrom = User <user@x>\ndomain = user.example.org\n");
  writefile(dir / "system", "account = /system\nadminaddr = root@system.example.org\ndomain = system.example.org\n");
  configsources sources;
  sources.home = "/home/u";
  sources.files = {dir / "missing", dir / "user", dir / "system"};

  settings fromfiles;
  ASSERT_TRUE(configure(sources, &fromfiles).ok());
  EXPECT_EQ(fromfiles.account, "/home/u/korvex/user");
  EXPECT_EQ(fromfiles.from, "User <user@x>");
  EXPECT_EQ(fromfiles.adminaddr, "root@system.example.org");
  EXPECT_EQ(fromfiles.domain, "user.example.org");

  sources.envaccount = "/from/env";
  sources.envfrom = "Env <env@x>";
  settings fromenv;
  ASSERT_TRUE(configure(sources, &fromenv).ok());
  EXPECT_EQ(fromenv.account, "/from/env");
  EXPECT_EQ(fromenv.from, "Env <env@x>");

  sources.accountoption = "/from/option";
  settings fromoption;
  ASSERT_TRUE(configure(sources, &fromoption).ok());
  EXPECT_EQ(fromoption.account, "/from/option");
}

TEST(Config, NoAccountOrABadFileIsAnError) {
  scratchdir dir;
  writefile(dir / "user", "from = User <user@x>\n");
  configsources sources;
  sources.files = {dir / "user", dir / "missing"};
  settings s;
  status st = configure(sources, &s);
  EXPECT_EQ(st.line(),
            "no account configured; looked at --account, KXPOST_ACCOUNT, " + (dir / "user") + ", " + (dir / "missing"));

  // A bad file stops the run even where an earlier source gave an account:
  // its mistake would otherwise go unseen until it mattered.
  writefile(dir / "bad", "acount = /typo\n");
  sources.accountoption = "/a";
  sources.files = {dir / "bad"};
  st = configure(sources, &s);
  EXPECT_EQ(st.line(), dir / "bad" + ":1: unknown key \"acount\" (known: account, from, adminaddr, domain)");

  std::filesystem::create_directory(dir / "folder");
  sources.files = {dir / "folder"};
  st = configure(sources, &s);
  EXPECT_EQ(st.line(), "cant read file [" + (dir / "folder") + "]: Is a directory");
}

TEST(Config, TheLoginIsTheLastSender) {
  loginsender me = whoami();
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(me.addr.substr(me.addr.find('@') + 1), host);
  EXPECT_NE(me.addr.find('@'), 0u);
}

}  // namespace

// The filing core as a transaction: many messages, one commit, all or
// nothing; and what a front end that returns early leaves behind.
#include "core/filing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/bag.h"
#include "core/message.h"
#include "testutil.h"

namespace kx {

namespace {

// Puts n messages of one body line each into a batch on a; returns their names.
std::vector<std::string> putmessages(filing& run, const account& a, int n) {
  std::vector<std::string> names;
  EXPECT_TRUE(run.open(a.path).ok());
  for (int i = 0; i < n; ++i) {
    filing::draft d = 0;
    EXPECT_TRUE(run.begin(numbered(i), {}, &d).ok());
    EXPECT_TRUE(run.feed(d, "body\n").ok());
    EXPECT_TRUE(run.end(d).ok());
    names.push_back(run.info(d).msgname);
  }
  return names;
}

TEST(Batch, CommitsEveryMessageWithItsRecordInOrder) {
  account a;
  const std::string earlier = de("3|0|old|\r\n");
  writefile(a.file("FOLDER.BAG"), earlier);
  interrupts signals;
  signalstop stop(signals);
  filing run(testenv(), stop);
  std::vector<std::string> names = putmessages(run, a, 3);
  EXPECT_EQ(run.count(), 3u);
  ASSERT_TRUE(run.commit().ok());
  ASSERT_TRUE(run.close(status()).ok());

  std::string bag = readfile(a.file("FOLDER.BAG"));
  ASSERT_EQ(bag.compare(0, earlier.size(), earlier), 0);
  std::size_t at = earlier.size();
  for (int i = 0; i < 3; ++i) {
    std::size_t end = bag.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    std::string record = bag.substr(at, end - at);
    EXPECT_NE(record.find(de("|message " + std::to_string(i) + "|")), std::string::npos) << record;
    EXPECT_NE(record.find(de("|" + names[i] + "|")), std::string::npos) << record;
    EXPECT_EQ(readfile(a.file(names[i])).substr(0, 6), "From: ");
    at = end + 2;
  }
  EXPECT_EQ(at, bag.size());
}

TEST(Batch, AFailureTakesEveryMessageBackAndAppendsNothing) {
  account a;
  writefile(a.file("FOLDER.BAG"), "");
  interrupts signals;
  signalstop stop(signals);
  filing run(testenv(), stop);
  std::vector<std::string> names = putmessages(run, a, 3);
  // A message file gone before the commit: no record may name it.
  ASSERT_EQ(::unlink(a.file(names[1]).c_str()), 0);
  status s = run.commit();
  ASSERT_FALSE(s.ok());
  s = run.close(s);
  EXPECT_EQ(s.what(), status::kind::failed);
  EXPECT_TRUE(a.messages().empty());
  EXPECT_EQ(readfile(a.file("FOLDER.BAG")), "");
}

// Whether another process finds path locked. fcntl locks never conflict
// within one process, and closing any descriptor of the file would drop
// this process's own: so the try is a child's.
bool lockedelsewhere(const std::string& path) {
  pid_t child = ::fork();
  if (child == 0) {
    int fd = ::open(path.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ::_exit(fd >= 0 && ::fcntl(fd, F_SETLK, &lock) != 0 ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Batch, CommitTellsItsProgressAndRunsItsHookUnderTheLock) {
  account a;
  interrupts signals;
  signalstop stop(signals);
  filing run(testenv(), stop);
  putmessages(run, a, 3);
  std::vector<std::pair<std::size_t, std::size_t>> told;
  bool lockedinhook = false;
  status s = run.commit([&](std::size_t n, std::size_t total) { told.emplace_back(n, total); },
                        [&] {
                          lockedinhook = lockedelsewhere(a.file("FOLDER.BAG"));
                          return status();
                        });
  ASSERT_TRUE(s.ok()) << s.line();
  EXPECT_EQ(told, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 3}, {2, 3}, {3, 3}}));
  EXPECT_TRUE(lockedinhook);
  EXPECT_EQ(recordsof(readfile(a.file("FOLDER.BAG"))).size(), 3u);
}

TEST(Batch, AFailingHookUnderTheLockAppendsNothing) {
  account a;
  writefile(a.file("FOLDER.BAG"), "");
  interrupts signals;
  signalstop stop(signals);
  filing run(testenv(), stop);
  putmessages(run, a, 2);
  status s = run.commit({}, [] { return status::fail("the index was replaced"); });
  EXPECT_EQ(s.line(), "the index was replaced");
  s = run.close(s);
  EXPECT_TRUE(a.messages().empty());
  EXPECT_EQ(readfile(a.file("FOLDER.BAG")), "");
}

// Messages open at once, fed in turns as their inputs come (a server's
// connections): each file holds its own header block and body, whole; the
// records follow the order they ended; one begun and never ended is no
// part of the commit, and close() takes its file out.
TEST(Filing, MessagesFedInTurnsAreEachStoredWholeInTheOrderTheyEnded) {
  account a;
  writefile(a.file("FOLDER.BAG"), "");
  interrupts signals;
  signalstop stop(signals);
  filing run(testenv(), stop);
  ASSERT_TRUE(run.open(a.path).ok());
  filing::draft d[3] = {};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run.begin(numbered(i), {}, &d[i]).ok());
  for (int block = 0; block < 3; ++block) {
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(run.feed(d[i], "block " + std::to_string(block) + " of " + std::to_string(i) + "\n").ok());
    }
  }
  ASSERT_TRUE(run.feedraw(d[2], "last\r\n").ok());
  ASSERT_TRUE(run.end(d[2]).ok());
  ASSERT_TRUE(run.end(d[0]).ok());
  const std::string unended = run.info(d[1]).msgname;
  EXPECT_EQ(run.count(), 2u);
  ASSERT_TRUE(run.commit().ok());
  ASSERT_TRUE(run.close(status()).ok());

  std::vector<std::string> records = recordsof(readfile(a.file("FOLDER.BAG")));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0].find(de("|" + run.info(d[2]).msgname + "|")), std::string::npos) << records[0];
  EXPECT_NE(records[1].find(de("|" + run.info(d[0]).msgname + "|")), std::string::npos) << records[1];
  for (int i : {0, 2}) {
    std::string stored = readfile(a.file(run.info(d[i]).msgname));
    std::string body;
    for (int block = 0; block < 3; ++block)
      body += "block " + std::to_string(block) + " of " + std::to_string(i) + "\r\n";
    if (i == 2) body += "last\r\n";
    ASSERT_GE(stored.size(), body.size());
    EXPECT_EQ(stored.substr(0, 6), "From: ");
    EXPECT_EQ(stored.substr(stored.size() - body.size()), body);
    EXPECT_EQ(stored.find("block"), stored.size() - body.size());  // the header once, before the body
  }
  std::vector<std::string> left = a.messages();
  EXPECT_EQ(left.size(), 2u);
  EXPECT_EQ(std::count(left.begin(), left.end(), unended), 0);
}

// A front end that returns before its commit or abandon must not leave its
// message files behind; one that committed keeps them.
TEST(Filing, TheDestructorTakesBackOnlyWhatWasNeverCommitted) {
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "dropped");
    account a;
    writefile(a.file("FOLDER.BAG"), "");
    {
      interrupts signals;
      signalstop stop(signals);
      filing run(testenv(), stop);
      putmessages(run, a, 2);
      if (commit) {
        ASSERT_TRUE(run.commit().ok());
        ASSERT_TRUE(run.close(status()).ok());
      }
    }
    EXPECT_EQ(a.messages().size(), commit ? 2u : 0u);
    EXPECT_EQ(recordsof(readfile(a.file("FOLDER.BAG"))).size(), commit ? 2u : 0u);
  }
}

}  // namespace

}  // namespace kx

// The filing core's batch: many messages, one commit, all or nothing.
#include "filing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bag.h"
#include "message.h"
#include "testutil.h"

namespace {

msginfo numbered(int i) {
  msginfo info;
  info.fromname = "A";
  info.fromaddr = "a@x";
  info.toaddr = "b@x\n";
  info.subject = "message " + std::to_string(i) + "\n";
  return info;
}

// Puts n messages of one body line each into a batch on a; returns their names.
std::vector<std::string> putmessages(filing& run, const account& a, int n) {
  std::vector<std::string> names;
  EXPECT_TRUE(run.open(a.path).ok());
  for (int i = 0; i < n; ++i) {
    msginfo info = numbered(i);
    EXPECT_TRUE(run.create(info).ok());
    EXPECT_TRUE(writeheader(run.message(), info).ok());
    EXPECT_TRUE(run.message().write("body\r\n").ok());
    EXPECT_TRUE(run.put(info).ok());
    names.push_back(info.msgname);
  }
  return names;
}

TEST(Batch, CommitsEveryMessageWithItsRecordInOrder) {
  account a;
  const std::string earlier = de("3|0|old|\r\n");
  writefile(a.file("FOLDER.BAG"), earlier);
  interrupts signals;
  filing run(signals);
  std::vector<std::string> names = putmessages(run, a, 3);
  EXPECT_EQ(run.count(), 3u);
  ASSERT_TRUE(run.commitall().ok());
  ASSERT_TRUE(run.finish().ok());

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
  filing run(signals);
  std::vector<std::string> names = putmessages(run, a, 3);
  // A message file gone before the commit: no record may name it.
  ASSERT_EQ(::unlink(a.file(names[1]).c_str()), 0);
  status s = run.commitall();
  ASSERT_FALSE(s.ok());
  s = run.abandon(s);
  EXPECT_EQ(s.what(), status::kind::failed);
  EXPECT_TRUE(a.messages().empty());
  EXPECT_EQ(readfile(a.file("FOLDER.BAG")), "");
}

}  // namespace

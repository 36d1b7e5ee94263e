// The stop a server sets from another thread: it ends filing's waits at
// once, wherever they are, and reads as the signals' stop does.
#include "core/stop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/bag.h"
#include "core/filing.h"
#include "core/message.h"
#include "core/outboxdir.h"
#include "fakeenv.h"
#include "testutil.h"

namespace kx {

namespace {

const std::string earlier = de("3|0|126-01-02|03:04:05|old|x@y|x@y|a@b|A|1K|SZOLD001|\r\n");

TEST(StopFlag, WaitsUntilAStopAndKeepsTheFirstReason) {
  stopflag flag;
  const timespec brief{0, 1000};
  EXPECT_FALSE(flag.requested());
  EXPECT_EQ(flag.what(), "");
  EXPECT_TRUE(flag.wait(nullptr, &brief));  // the time passed, no stop

  flag.request("SIGTERM");
  flag.request("shutdown");
  EXPECT_TRUE(flag.requested());
  EXPECT_EQ(flag.what(), "SIGTERM");
  EXPECT_FALSE(flag.wait(nullptr, &brief));
  const timespec ten{10, 0};
  EXPECT_FALSE(flag.wait(nullptr, &ten));
}

// A wait returns once another thread stops it, not when its time is up:
// the stop wakes it. (The bound only tells the two apart; the stop comes
// after 20 ms.)
TEST(StopFlag, AWaitEndsOnAStopFromAnotherThread) {
  stopflag flag;
  std::thread stopper([&flag] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    flag.request("SIGTERM");
  });
  const timespec minute{60, 0};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(flag.wait(nullptr, &minute));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  stopper.join();
  EXPECT_EQ(flag.what(), "SIGTERM");
}

// The commit waits for the index's lock, which another run holds; the
// server's stop, set from another thread, ends the wait, and the message
// comes back out with the index as it was.
TEST(StopFlag, EndsACommitWaitingForTheLock) {
  fakeenv fs({{"FOLDER.BAG", earlier}});
  outboxdir other(fs);
  ASSERT_TRUE(other.open("account").ok());
  outfile held;
  ASSERT_TRUE(openbag(other, &held).ok());
  ASSERT_EQ(held.handle().trylock(), 0);

  stopflag flag;
  filing run(fs, flag);
  ASSERT_TRUE(run.open("account").ok());
  filing::draft d = 0;
  ASSERT_TRUE(run.begin(numbered(0), {}, &d).ok());
  ASSERT_TRUE(run.end(d).ok());
  std::thread stopper([&flag] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    flag.request("SIGTERM");
  });
  status s = run.commit();
  stopper.join();
  EXPECT_EQ(s.what(), status::kind::interrupted);
  EXPECT_EQ(s.line(), "interrupted by SIGTERM; nothing was filed");
  s = run.close(s);
  unlockbag(held);
  EXPECT_EQ(fs.live(), (fakeenv::contents{{"FOLDER.BAG", earlier}}));
}

}  // namespace

}  // namespace kx

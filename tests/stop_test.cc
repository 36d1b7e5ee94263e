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
  EXPECT_FALSE(flag.wait(nullptr, nullptr));  // would wait for ever without the stop
}

// A wait with no end of its own returns once another thread stops it.
TEST(StopFlag, AWaitWithoutTimeoutEndsOnAStopFromAnotherThread) {
  stopflag flag;
  std::thread stopper([&flag] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    flag.request("SIGTERM");
  });
  EXPECT_FALSE(flag.wait(nullptr, nullptr));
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
  msginfo info = numbered(0);
  ASSERT_TRUE(run.create(info).ok());
  ASSERT_TRUE(writeheader(run.message(), info).ok());
  run.done(info);
  std::thread stopper([&flag] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    flag.request("SIGTERM");
  });
  status s = run.commit();
  stopper.join();
  EXPECT_EQ(s.what(), status::kind::interrupted);
  EXPECT_EQ(s.line(), "interrupted by SIGTERM; nothing was filed");
  s = run.abandon(s);
  unlockbag(held);
  EXPECT_EQ(fs.live(), (fakeenv::contents{{"FOLDER.BAG", earlier}}));
}

}  // namespace

}  // namespace kx

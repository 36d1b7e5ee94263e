// The seam's contract on this system's side and on the fake.
#include "seamcontract.h"

#include <sys/stat.h>
#include <unistd.h>

#include <list>

#include "fakeenv.h"
#include "gtest/gtest.h"
#include "testutil.h"

namespace kx {

namespace {

TEST(SeamContract, PosixSide) {
  std::list<account> accounts;
  seamside side;
  side.name = "posix";
  side.system = &testenv();
  side.freshoutbox = [&accounts] { return accounts.emplace_back().outbox; };
  side.lockperprocess = true;
  side.makefolder = [](const std::string& outbox, const std::string& name) {
    return ::mkdir((outbox + "/" + name).c_str(), 0700) == 0;
  };
  side.makelink = [](const std::string& outbox, const std::string& name, const std::string& target) {
    return ::symlink(target.c_str(), (outbox + "/" + name).c_str()) == 0;
  };
  runseamcontract(side);
}

// The fake keeps one folder: each case starts it empty again.
TEST(SeamContract, Fake) {
  fakeenv fake;
  seamside side;
  side.name = "fake";
  side.system = &fake;
  side.freshoutbox = [&fake] {
    fake.names_.clear();
    fake.synced_.clear();
    fake.heldlocks_ = 0;
    return std::string("/fake/account/OUTBOX.FLD");
  };
  side.lockperprocess = false;
  runseamcontract(side);
}

}  // namespace

}  // namespace kx

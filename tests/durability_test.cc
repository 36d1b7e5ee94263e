// The filing order, proved against a fake file system (fakeenv.h) that can
// fail any call and cut the power between any two: whatever happens, an
// outbox holds each message whole with its record, or no record naming it.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/filing.h"
#include "core/message.h"
#include "core/outboxdir.h"
#include "core/rewrite.h"
#include "fakeenv.h"
#include "testutil.h"

namespace kx {

namespace {

const std::string earlier = de("3|0|126-01-02|03:04:05|old|x@y|x@y|a@b|A|1K|SZOLD001|\r\n");

// Files n messages into the fake's outbox, all in one commit. Returns the
// first failure, abandoned, or success once finished.
status filemessages(fakeenv& fs, int n) {
  interrupts signals;
  signalstop stop(signals);
  filing run(fs, stop);
  status s = run.open("account");
  for (int i = 0; s.ok() && i < n; ++i) {
    filing::draft d = 0;
    s = run.begin(numbered(i), {}, &d);
    if (s.ok()) s = run.feed(d, "body " + std::to_string(i) + "\n");
    if (s.ok()) s = run.end(d);
  }
  if (s.ok()) s = run.commit();
  if (!s.ok()) return run.close(s);
  (void)run.close(s);  // filed: what closing says changes nothing of that
  return s;
}

// The records appended after the earlier one, each split into its fields.
std::vector<std::vector<std::string>> newrecords(const fakeenv::contents& files) {
  std::vector<std::vector<std::string>> out;
  auto bag = files.find("FOLDER.BAG");
  if (bag == files.end() || bag->second.compare(0, earlier.size(), earlier) != 0) {
    ADD_FAILURE() << "the earlier record is gone";
    return out;
  }
  std::string rest = bag->second.substr(earlier.size());
  for (std::size_t at = 0; at < rest.size();) {
    std::size_t end = rest.find("\r\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a record cut short: " << rest.substr(at);
      break;
    }
    out.push_back(recordfields(rest.substr(at, end + 2 - at)));
    at = end + 2;
  }
  return out;
}

// Every record a cut left names a message file the cut left whole.
void expectwhole(const fakeenv::contents& left, const fakeenv::contents& filed) {
  for (const std::vector<std::string>& fields : newrecords(left)) {
    ASSERT_EQ(fields.size(), 12u);
    const std::string& name = fields[10];
    auto file = left.find(name);
    ASSERT_NE(file, left.end()) << "a record names " << name << ", which the cut took away";
    EXPECT_EQ(file->second, filed.at(name)) << "the cut left " << name << " other than it was filed";
  }
}

TEST(Durability, APowerCutAnywhereLeavesEachMessageWholeWithItsRecordOrNoRecord) {
  for (int n : {1, 3}) {
    SCOPED_TRACE(std::to_string(n) + " messages");
    fakeenv fs({{"FOLDER.BAG", earlier}});
    ASSERT_TRUE(filemessages(fs, n).ok());
    const fakeenv::contents filed = fs.live();
    for (const fakeenv::cut& cut : fs.cuts()) {
      SCOPED_TRACE("a cut before " + cut.before);
      expectwhole(cut.left, filed);
    }
    // Once commit has returned, a cut takes nothing away.
    EXPECT_EQ(newrecords(fs.durable()).size(), static_cast<std::size_t>(n));
    expectwhole(fs.durable(), filed);
  }
}

// One failure at each call in turn: the run fails, and the outbox is as it
// was found, now and after a power cut; or the failure came once the
// records were durable, and everything is filed.
TEST(Durability, AFailureAtAnyCallLeavesTheOutboxAsFoundOrFiled) {
  for (int n : {1, 3}) {
    fakeenv counting({{"FOLDER.BAG", earlier}});
    ASSERT_TRUE(filemessages(counting, n).ok());
    const std::size_t calls = counting.calls().size();
    for (std::size_t k = 0; k < calls; ++k) {
      SCOPED_TRACE(std::to_string(n) + " messages, failing " + counting.calls()[k]);
      fakeenv fs({{"FOLDER.BAG", earlier}});
      std::size_t seen = 0;
      fs.fail = [&](const std::string&) { return seen++ == k ? EIO : 0; };
      status s = filemessages(fs, n);
      if (s.ok()) {
        EXPECT_EQ(newrecords(fs.durable()).size(), static_cast<std::size_t>(n));
        expectwhole(fs.durable(), fs.live());
        continue;
      }
      ASSERT_NE(s.what(), status::kind::recordkept) << s.line();
      const fakeenv::contents found{{"FOLDER.BAG", earlier}};
      EXPECT_EQ(fs.live(), found) << s.line();
      EXPECT_EQ(fs.durable().at("FOLDER.BAG"), earlier) << s.line();
    }
  }
}

// The record goes in under the lock, and the lock is held until it is
// durable; the message file is synced, and its name, before the record.
TEST(Durability, TheRecordIsWrittenUnderTheLockAfterItsMessageIsDurable) {
  fakeenv fs({{"FOLDER.BAG", earlier}});
  ASSERT_TRUE(filemessages(fs, 1).ok());
  const std::vector<std::string>& calls = fs.calls();
  auto at = [&](const std::string& prefix) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].starts_with(prefix)) return static_cast<int>(i);
    }
    return -1;
  };
  auto last = [&](const std::string& prefix) {
    for (std::size_t i = calls.size(); i-- > 0;) {
      if (calls[i].starts_with(prefix)) return static_cast<int>(i);
    }
    return -1;
  };
  int message = at("sync SZ");
  int names = at("syncdir");
  int lock = at("lock FOLDER.BAG");
  int record = at("write FOLDER.BAG");
  int durable = last("sync FOLDER.BAG");
  int unlock = at("unlock FOLDER.BAG");
  ASSERT_TRUE(message >= 0 && names >= 0 && lock >= 0 && record >= 0 && durable >= 0 && unlock >= 0);
  EXPECT_LT(message, names);
  EXPECT_LT(names, record);
  EXPECT_LT(lock, record);
  EXPECT_LT(record, durable);
  EXPECT_LT(durable, unlock);
}

// A cleaner may remove a message file no record names yet: under the lock
// the run looks again, and appends no record naming a file that is gone.
TEST(Durability, AMessageFileGoneBeforeItsRecordStopsTheCommit) {
  fakeenv fs({{"FOLDER.BAG", earlier}});
  interrupts signals;
  signalstop stop(signals);
  filing run(fs, stop);
  ASSERT_TRUE(run.open("account").ok());
  filing::draft d = 0;
  ASSERT_TRUE(run.begin(numbered(0), {}, &d).ok());
  ASSERT_TRUE(run.end(d).ok());
  const msginfo& info = run.info(d);
  fs.removebehind(info.msgname);
  status s = run.commit();
  EXPECT_EQ(s.line(), "cant append to file [account/OUTBOX.FLD/FOLDER.BAG]: the message file " + info.msgname +
                          " was removed before its record was written");
  s = run.close(s);
  EXPECT_EQ(fs.live().at("FOLDER.BAG"), earlier);
}

// An index another writer left in the middle of a record: ours starts a
// line of its own, and a failure takes the added line end back with it.
TEST(Durability, TheLineEndAddedAfterACutRecordGoesAndComesBackWithTheRecord) {
  const std::string cut = earlier + de("3|0|126-01-02|03:04:06|cut sh");
  for (bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "failing" : "filing");
    fakeenv fs({{"FOLDER.BAG", cut}});
    fs.fail = [&](const std::string& call) { return failing && call == "sync FOLDER.BAG" ? EIO : 0; };
    status s = filemessages(fs, 1);
    EXPECT_EQ(s.ok(), !failing);
    const std::string bag = fs.durable().at("FOLDER.BAG");
    if (failing) {
      EXPECT_EQ(bag, cut);
    } else {
      EXPECT_EQ(bag.substr(0, cut.size() + 2), cut + "\r\n");
      EXPECT_EQ(recordfields(bag.substr(cut.size() + 2)).size(), 12u);
    }
  }
}

// kxoutbox remove renames a new index over FOLDER.BAG: a run that opened or
// locked the old one finds it without a link, and opens the name again,
// however often that happens within a bound; beyond it, the run fails as
// one to try again, never as "has other links", which stays for a file
// with a second name.
TEST(Durability, AnIndexReplacedWhileARunOpensOrLocksItIsOpenedAgain) {
  struct replacing {
    const char* what;
    std::string at;  // the call before which the index is replaced
    int times;       // how often: -1 always
  };
  const replacing cases[] = {
      {"at the open", "stat FOLDER.BAG", 1},
      {"once locked", "lock FOLDER.BAG", 1},
      {"at every open", "stat FOLDER.BAG", -1},
  };
  for (const replacing& c : cases) {
    SCOPED_TRACE(c.what);
    fakeenv fs({{"FOLDER.BAG", earlier}});
    int left = c.times;
    fs.fail = [&](const std::string& call) {
      if (call == c.at && left != 0) {
        --left;
        fs.replacebehind("FOLDER.BAG", earlier);
      }
      return 0;
    };
    status s = filemessages(fs, 1);
    if (c.times < 0) {
      EXPECT_EQ(s.what(), status::kind::failed);
      EXPECT_NE(s.line().find("it was replaced again and again"), std::string::npos) << s.line();
      EXPECT_EQ(fs.live().at("FOLDER.BAG"), earlier);
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.line();
    EXPECT_EQ(newrecords(fs.live()).size(), 1u);
  }

  fakeenv linked({{"FOLDER.BAG", earlier}});
  linked.linkbehind("FOLDER.BAG", "ELSEWHERE");
  status s = filemessages(linked, 1);
  EXPECT_EQ(s.what(), status::kind::nooutbox);
  EXPECT_EQ(s.line(), "cant open file [account/OUTBOX.FLD/FOLDER.BAG]: has other links");
}

// --- Rewriting the index ------------------------------------------------------

const std::string kept = de("3|0|126-01-02|03:04:05|a|x@y|x@y|a@b|A|1K|SZKEEP01|\r\n");
const std::string dropped = de("3|0|126-01-02|03:04:06|b|x@y|x@y|a@b|A|1K|SZDROP01|\r\n");
const std::string theirs = de("5|1|126-01-02|03:04:07|c|x@y|x@y|a@b|A|1K|SZKEEP02|\r\n");
const std::string cutline = de("3|0|126-01-02|03:0\r\n");
const fakeenv::contents beforeremoval = {
    {"FOLDER.BAG", kept + dropped + cutline + theirs}, {"SZKEEP01", "k1"}, {"SZDROP01", "d1"}, {"SZKEEP02", "k2"}};
const fakeenv::contents afterremoval = {
    {"FOLDER.BAG", kept + theirs}, {"FOLDER.BAG.damaged", cutline}, {"SZKEEP01", "k1"}, {"SZKEEP02", "k2"}};

// Takes SZDROP01 out as kxoutbox remove does, its record by a rewrite and
// its file once the rewrite is durable, and sets the line that is no
// record aside as check --repair does.
status removedropped(fakeenv& fs) {
  interrupts signals;
  signalstop stop(signals);
  outboxdir dir(fs);
  status s = dir.open("account");
  bagrewrite rewrite(dir, stop);
  if (s.ok()) s = rewrite.lock();
  if (s.ok()) {
    s = rewrite.read([](const bagentry& e) {
      if (!e.fielded()) return bagrewrite::fate::setaside;
      return e.field(bagfile) == "SZDROP01" ? bagrewrite::fate::drop : bagrewrite::fate::keep;
    });
  }
  if (s.ok()) s = rewrite.commit();
  if (s.ok()) s = dir.remove("SZDROP01");
  status finished = rewrite.finish();
  return s.ok() ? finished : s;
}

// The index may be the old one or the new one, never a mix and never none;
// the old one keeps the file its dropped record names, the new one comes
// only with the line set aside in FOLDER.BAG.damaged.
void expectbeforeorafter(fakeenv::contents left) {
  left.erase(std::string(newbagname));  // a dead rewrite's, for clean
  if (left.at("FOLDER.BAG") == kept + dropped + cutline + theirs) {
    // A repair cut short may have set the line aside already: twice is not lost.
    if (left.count("FOLDER.BAG.damaged") != 0 && left.at("FOLDER.BAG.damaged") == cutline) {
      left.erase("FOLDER.BAG.damaged");
    }
    EXPECT_EQ(left.count("FOLDER.BAG.damaged") == 0 || left.at("FOLDER.BAG.damaged").empty(), true);
    left.erase("FOLDER.BAG.damaged");
    EXPECT_EQ(left, beforeremoval);
  } else {
    left.erase("SZDROP01");  // an orphan, for remove again or clean
    EXPECT_EQ(left, afterremoval);
  }
}

TEST(Rewrite, APowerCutAnywhereLeavesTheOldIndexOrTheNewOneWhole) {
  fakeenv fs(beforeremoval);
  ASSERT_TRUE(removedropped(fs).ok());
  EXPECT_EQ(fs.live(), afterremoval);
  for (const fakeenv::cut& cut : fs.cuts()) {
    SCOPED_TRACE("cut before " + cut.before);
    expectbeforeorafter(cut.left);
  }
  // The file's removal need not survive a cut: an orphan does no harm.
  EXPECT_EQ(fs.durable().at("FOLDER.BAG"), kept + theirs);
}

TEST(Rewrite, AFailureAtAnyCallLeavesTheOutboxAsBeforeOrAsAfter) {
  fakeenv counting(beforeremoval);
  ASSERT_TRUE(removedropped(counting).ok());
  const std::size_t calls = counting.calls().size();
  for (std::size_t k = 0; k < calls; ++k) {
    SCOPED_TRACE("failing " + counting.calls()[k]);
    fakeenv fs(beforeremoval);
    std::size_t seen = 0;
    fs.fail = [&](const std::string&) { return seen++ == k ? EIO : 0; };
    status s = removedropped(fs);
    EXPECT_EQ(fs.heldlocks_, 0) << "a lock is still held";
    fakeenv::contents live = fs.live();
    EXPECT_EQ(live.count(std::string(newbagname)), 0u) << s.line();
    if (!s.ok() && live.at("FOLDER.BAG") == kept + dropped + cutline + theirs) {
      expectbeforeorafter(live);
      expectbeforeorafter(fs.durable());
    } else {
      expectbeforeorafter(live);
    }
  }
}

}  // namespace

}  // namespace kx

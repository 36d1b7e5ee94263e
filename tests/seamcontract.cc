/*
 * Runs one fixed table of file-system cases against a seamside, checking what the side's env
 * answers to create, open, read, write, rename, remove, stat, lock and list. Small helpers open a
 * fresh outbox, create a file holding given bytes, read a file back whole, and collect the names a
 * listing gives. The helpers report through EXPECT, so a case goes on past a failed step. Where
 * systems differ, a case branches on the side's flags (renameanswer, lockperprocess,
 * removewaitsforclose), or skips a part when makefolder or makelink is null. runseamcontract runs
 * the cases in table order, each under a trace naming the side and the case.
 */
#include "seamcontract.h"

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace kx {

namespace {

struct place {
  std::string path;
  std::unique_ptr<directory> dir;
};

// Each call asks the side for a fresh outbox, so no case sees another's files. The path is kept
// because side.makefolder and makelink work on paths, not on the directory handle.
place open(const seamside& side) {
  place p;
  p.path = side.freshoutbox();
  EXPECT_EQ(side.system->opendirectory(p.path, &p.dir), 0) << p.path;
  return p;
}

// Writes only when there are bytes, so an empty string makes an empty file with no write call. The
// file is returned still open, and the caller decides when to close it.
std::unique_ptr<file> made(directory& dir, const std::string& name, const std::string& bytes,
                           openmode how = openmode::readwrite) {
  std::unique_ptr<file> f;
  EXPECT_EQ(dir.create(name, how, 0600, &f), 0) << name;
  if (f && !bytes.empty()) {
    EXPECT_EQ(f->write(bytes.data(), bytes.size()), 0);
  }
  return f;
}

std::string contents(directory& dir, const std::string& name) {
  std::unique_ptr<file> f;
  if (dir.open(name, openmode::read, &f) != 0) return "<none>";
  std::string out;
  char buf[256];
  std::size_t got = 0;
  while (f->read(buf, sizeof buf, &got) == 0 && got > 0) out.append(buf, got);
  EXPECT_EQ(f->close(), 0);
  return out;
}

std::set<std::string> names(directory& dir) {
  std::set<std::string> out;
  EXPECT_EQ(dir.list([](std::string_view) { return false; },
                     [&](const directory::entry& e) {
                       out.insert(std::string(e.name));
                       return 0;
                     }),
            0);
  return out;
}

void createisexclusive(const seamside& side) {
  place p = open(side);
  std::unique_ptr<file> first = made(*p.dir, "SZAAAAAA", "first");
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->close(), 0);
  std::unique_ptr<file> second;
  // A second create of a name that exists must answer EEXIST and must leave the first file's bytes
  // as they were.
  EXPECT_EQ(p.dir->create("SZAAAAAA", openmode::readwrite, 0600, &second), EEXIST);
  EXPECT_EQ(contents(*p.dir, "SZAAAAAA"), "first");
}

void missingnamesareenoent(const seamside& side) {
  place p = open(side);
  std::unique_ptr<file> f;
  fileinfo info;
  EXPECT_EQ(p.dir->open("MISSING", openmode::read, &f), ENOENT);
  EXPECT_EQ(p.dir->stat("MISSING", &info), ENOENT);
  EXPECT_EQ(p.dir->remove("MISSING"), ENOENT);
  EXPECT_EQ(p.dir->rename("MISSING", "OTHER"), ENOENT);
}

void appendslandattheend(const seamside& side) {
  place p = open(side);
  made(*p.dir, "FOLDER.BAG", "")->close();
  std::unique_ptr<file> a, b;
  ASSERT_EQ(p.dir->open("FOLDER.BAG", openmode::append, &a), 0);
  // Two append handles on one file: each write must land at the file's current end, not at the
  // handle's own offset. Interleaved writes therefore read back as one, two, three, in the order
  // they were made.
  ASSERT_EQ(p.dir->open("FOLDER.BAG", openmode::append, &b), 0);
  EXPECT_EQ(a->write("one\r\n", 5), 0);
  EXPECT_EQ(b->write("two\r\n", 5), 0);
  EXPECT_EQ(a->write("three\r\n", 7), 0);
  EXPECT_EQ(a->close(), 0);
  EXPECT_EQ(b->close(), 0);
  EXPECT_EQ(contents(*p.dir, "FOLDER.BAG"), "one\r\ntwo\r\nthree\r\n");
}

void readatwriteatandtruncate(const seamside& side) {
  place p = open(side);
  std::unique_ptr<file> f = made(*p.dir, "SZBBBBBB", "0123456789");
  ASSERT_NE(f, nullptr);
  // "0123456789" with "ab" written at 2 becomes "01ab456789", so 4 bytes read at offset 1 give
  // "1ab4". A read at offset 10, the end, answers 0 with got 0 rather than an error. truncate(5)
  // then keeps "01ab4".
  EXPECT_EQ(f->writeat(2, "ab", 2), 0);
  char buf[4];
  std::size_t got = 0;
  EXPECT_EQ(f->readat(1, buf, sizeof buf, &got), 0);
  EXPECT_EQ(std::string(buf, got), "1ab4");
  EXPECT_EQ(f->readat(10, buf, sizeof buf, &got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(f->truncate(5), 0);
  fileinfo info;
  EXPECT_EQ(f->info(&info), 0);
  EXPECT_EQ(info.size, 5);
  EXPECT_EQ(f->sync(), 0);
  EXPECT_EQ(f->close(), 0);
  EXPECT_EQ(contents(*p.dir, "SZBBBBBB"), "01ab4");
}

void renamereplacesaclosedfile(const seamside& side) {
  place p = open(side);
  made(*p.dir, "FOLDER.BAG.new", "new")->close();
  made(*p.dir, "FOLDER.BAG", "old")->close();
  fileinfo before;
  ASSERT_EQ(p.dir->stat("FOLDER.BAG.new", &before), 0);
  // The answer must equal the side's renameanswer exactly. A side that refuses must leave both
  // names and both contents untouched.
  EXPECT_EQ(p.dir->rename("FOLDER.BAG.new", "FOLDER.BAG"), side.renameanswer);
  if (side.renameanswer != 0) {
    EXPECT_EQ(contents(*p.dir, "FOLDER.BAG"), "old") << "a refused rename must change nothing";
    EXPECT_EQ(contents(*p.dir, "FOLDER.BAG.new"), "new");
    return;
  }
  EXPECT_EQ(contents(*p.dir, "FOLDER.BAG"), "new");
  fileinfo after;
  EXPECT_EQ(p.dir->stat("FOLDER.BAG.new", &after), ENOENT);
  ASSERT_EQ(p.dir->stat("FOLDER.BAG", &after), 0);
  // The id taken from the source before the rename must match the target's id after it.
  EXPECT_EQ(after.id, before.id) << "the name now names the renamed file";
  EXPECT_EQ(p.dir->sync(), 0);
}

// What an appender that opened the index before a rewrite sees: POSIX lets
// the rename through and the old file lives on, unnamed, with no link;
// Wine refuses the rename and changes nothing.
void renameoveranopenfile(const seamside& side) {
  place p = open(side);
  made(*p.dir, "FOLDER.BAG", "old")->close();
  std::unique_ptr<file> held;
  ASSERT_EQ(p.dir->open("FOLDER.BAG", openmode::append, &held), 0);
  made(*p.dir, "FOLDER.BAG.new", "new")->close();
  syserror err = p.dir->rename("FOLDER.BAG.new", "FOLDER.BAG");
  EXPECT_EQ(err, side.renameanswer);
  if (side.renameanswer == 0) {
    EXPECT_EQ(contents(*p.dir, "FOLDER.BAG"), "new");
    fileinfo info;
    ASSERT_EQ(held->info(&info), 0);
    EXPECT_EQ(info.links, 0u) << "the replaced index must show it has no name";
  } else {
    EXPECT_EQ(contents(*p.dir, "FOLDER.BAG"), "old");
  }
  EXPECT_EQ(held->close(), 0);
}

void linkcountsandtypes(const seamside& side) {
  place p = open(side);
  std::unique_ptr<file> f = made(*p.dir, "SZCCCCCC", "x");
  fileinfo info;
  ASSERT_EQ(f->info(&info), 0);
  EXPECT_EQ(info.type, filetype::regular);
  EXPECT_EQ(info.links, 1u);
  EXPECT_EQ(info.size, 1);
  ASSERT_EQ(p.dir->stat("SZCCCCCC", &info), 0);
  EXPECT_EQ(info.type, filetype::regular);
  EXPECT_EQ(info.links, 1u);
  EXPECT_EQ(f->close(), 0);
  // A removed file that is still open has no name left.
  ASSERT_EQ(p.dir->open("SZCCCCCC", openmode::read, &f), 0);
  if (p.dir->remove("SZCCCCCC") == 0) {
    fileinfo gone;
    if (f->info(&gone) == 0) {
      // Where a removed open file keeps its name until close, its link count stays 1; elsewhere it
      // drops to 0. If the remove or the info call fails, nothing is checked.
      EXPECT_EQ(gone.links, side.removewaitsforclose ? 1u : 0u);
    }
  }
  EXPECT_EQ(f->close(), 0);
  EXPECT_EQ(p.dir->info(&info), 0);
  EXPECT_EQ(info.type, filetype::directory);
}

void foldersandlinks(const seamside& side) {
  place p = open(side);
  if (side.makefolder) {
    ASSERT_TRUE(side.makefolder(p.path, "SUB"));
    fileinfo info;
    ASSERT_EQ(p.dir->stat("SUB", &info), 0);
    EXPECT_EQ(info.type, filetype::directory);
  }
  if (side.makelink) {
    made(*p.dir, "TARGET", "t")->close();
    ASSERT_TRUE(side.makelink(p.path, "LINK", "TARGET"));
    fileinfo info;
    ASSERT_EQ(p.dir->stat("LINK", &info), 0);
    EXPECT_EQ(info.type, filetype::symlink) << "stat must not follow a link";
    std::unique_ptr<file> f;
    // Opening through a link must answer ELOOP, not reach the target. Creating over the link's
    // name must answer EEXIST.
    EXPECT_EQ(p.dir->open("LINK", openmode::read, &f), ELOOP);
    EXPECT_EQ(p.dir->create("LINK", openmode::readwrite, 0600, &f), EEXIST);
  }
}

void locksexcludeotherlockers(const seamside& side) {
  place p = open(side);
  made(*p.dir, "FOLDER.BAG", "")->close();
  std::unique_ptr<file> a, b;
  ASSERT_EQ(p.dir->open("FOLDER.BAG", openmode::append, &a), 0);
  ASSERT_EQ(p.dir->open("FOLDER.BAG", openmode::append, &b), 0);
  ASSERT_EQ(a->trylock(), 0);
  syserror second = b->trylock();
  // With per-process locks, the second handle's trylock also succeeds; with per-handle locks it
  // must answer EAGAIN.
  EXPECT_EQ(second, side.lockperprocess ? 0 : EAGAIN);
  if (second == 0) b->unlock();
  a->unlock();
  // Only a per-handle side can show the handover, since on a per-process side b already held the
  // lock.
  if (!side.lockperprocess) {
    EXPECT_EQ(b->trylock(), 0) << "an unlock must free the lock for others";
    b->unlock();
  }
  EXPECT_EQ(a->close(), 0);
  EXPECT_EQ(b->close(), 0);
}

void listingnamesevery(const seamside& side) {
  place p = open(side);
  // A fresh outbox must list nothing at all.
  EXPECT_TRUE(names(*p.dir).empty());
  made(*p.dir, "SZDDDDDD", "a")->close();
  made(*p.dir, "FOLDER.BAG", "")->close();
  EXPECT_EQ(names(*p.dir), (std::set<std::string>{"FOLDER.BAG", "SZDDDDDD"}));
  EXPECT_EQ(p.dir->remove("SZDDDDDD"), 0);
  EXPECT_EQ(names(*p.dir), (std::set<std::string>{"FOLDER.BAG"}));
}

}  // namespace

void runseamcontract(const seamside& side) {
  struct named {
    const char* name;
    void (*run)(const seamside&);
  } cases[] = {
      {"create is exclusive", createisexclusive},
      {"missing names are ENOENT", missingnamesareenoent},
      {"appends land at the end", appendslandattheend},
      {"readat, writeat and truncate", readatwriteatandtruncate},
      {"rename replaces a closed file", renamereplacesaclosedfile},
      {"rename over an open file", renameoveranopenfile},
      {"link counts and types", linkcountsandtypes},
      {"folders and links", foldersandlinks},
      {"locks exclude other lockers", locksexcludeotherlockers},
      {"listing names every entry", listingnamesevery},
  };
  for (const named& c : cases) {
    // The trace adds the side and case name to every failure inside the case. An ASSERT failure
    // returns only from the current case function, so the later cases still run.
    SCOPED_TRACE(side.name + ": " + c.name);
    c.run(side);
  }
}

}  // namespace kx

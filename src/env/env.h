// The one seam between this suite and the operating system: every file,
// directory, clock, user, log and terminal the core and the front ends use
// is reached through it. env_posix.cc implements it for Linux and other
// POSIX systems; tests put a fake file system behind the same interface to
// fail any call and to cut the power between any two of them.
//
// Failures come back as errno's numbers (0 for none), whatever the system:
// an implementation for another system maps its own codes onto them, so
// that callers decide on EEXIST, ENOENT or EAGAIN in one way everywhere and
// messages read alike. No descriptor, handle or user id crosses the seam.
#ifndef KXPOST_ENV_ENV_H_
#define KXPOST_ENV_ENV_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// errno's number for a failed call, or 0.
using syserror = int;

// Not an errno: a path that, run as root, leads through a symbolic link that
// someone other than root planted to reach what they do not own.
constexpr syserror untrustedlink = -1;

// Not an errno either: the system cannot put a file in place of one that is
// open (Windows without POSIX rename semantics: before Windows 10 1709, on
// FAT, on network shares, and under Wine).
constexpr syserror cannotreplaceopen = -2;

// The system's words for err.
std::string describe(syserror err);

// Whether the CPU runs 256-bit vector code (AVX2) and the system saves its
// registers, as the C library already found out at start-up: asking the
// CPU again costs a trap under a hypervisor at every start. Asked once per
// block of a body, so it is a plain function, not the env's.
bool widevectors();

// What names one file on the machine: the same two numbers, the same file.
struct fileid {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const fileid&) const = default;
};

enum class filetype { regular, directory, symlink, fifo, socket, device };

// Who owns a file, as far as trusting what it holds goes: the system's
// administrator (root), the user the process runs as (root is root, not
// self), or anyone else. Where files have no owners, everything is self.
enum class fileowner { root, self, other };

struct fileinfo {
  filetype type = filetype::device;
  std::uint64_t links = 0;
  std::int64_t size = 0;
  fileid id;
  unsigned mode = 0;  // permission bits, where the system has them
  fileowner owner = fileowner::other;
  std::int64_t mtime = 0;  // seconds since the epoch
  std::int64_t mtimensec = 0;
};

// One open file. A file is closed by close(), which says whether its data
// made it, or by its destructor, which says nothing: that happens only on
// paths that already failed.
class file {
 public:
  virtual ~file() = default;

  // Writes all of data at the end (files opened to append) or at the
  // current offset, going on after short writes and interruptions.
  virtual syserror write(const char* data, std::size_t n) = 0;
  // One read at the current offset; *got is 0 at the end of the file.
  virtual syserror read(char* data, std::size_t n, std::size_t* got) = 0;
  virtual syserror readat(std::int64_t offset, char* data, std::size_t n, std::size_t* got) = 0;
  virtual syserror writeat(std::int64_t offset, const char* data, std::size_t n) = 0;
  // Makes what was written durable. Where the system caches writes in the
  // disk itself and offers a call that flushes that cache too, sync uses it.
  virtual syserror sync() = 0;
  // Asks the system to start writing back what was written so far: a hint,
  // so that a later sync has little left to do.
  virtual void startwriteback() = 0;
  virtual syserror truncate(std::int64_t length) = 0;
  virtual syserror info(fileinfo* info) = 0;
  // Sets the permission bits exactly, whatever the process's umask took
  // away when the file was made; nothing where files have no modes.
  virtual syserror setmode(unsigned mode) = 0;
  // Gives this file the permission bits, owner and group of from (another
  // file this env opened), so that a file made to replace from is taken
  // for it; without owner, only its group and bits, the file keeping the
  // process's user as its owner. EPERM where the process may not. Nothing
  // where files have neither (they take their folder's permissions).
  virtual syserror copyaccess(const file& from, bool owner) = 0;
  // The exclusive lock every append to an index is made under, without
  // waiting: EAGAIN while another process holds it. It conflicts with the
  // locks other hosts sharing the folder take (fcntl locks on POSIX).
  virtual syserror trylock() = 0;
  virtual void unlock() = 0;
  // Whether a read may wait for a writer (a pipe, a terminal): a reader
  // then waits for input and for signals at once (interrupts::wait).
  virtual bool waits() = 0;
  virtual syserror close() = 0;
};

// How a file is opened: for reading, for reading and writing in place, or
// for reading and appending.
enum class openmode { read, readwrite, append };

// One directory, opened once: everything inside it is reached relative to
// it, so that a path changed under the run (a link swapped in after a
// check) changes nothing.
class directory {
 public:
  virtual ~directory() = default;

  // Creates name exclusively, never through a link: EEXIST when anything
  // has the name. mode is the permission bits, less the umask until
  // file::setmode sets them.
  virtual syserror create(const std::string& name, openmode how, unsigned mode, std::unique_ptr<file>* out) = 0;
  // Opens name without following a final link (ELOOP) and without waiting
  // for a writer (a FIFO with none: ENXIO).
  virtual syserror open(const std::string& name, openmode how, std::unique_ptr<file>* out) = 0;
  // What name is, never following a link: ENOENT when there is none.
  virtual syserror stat(const std::string& name, fileinfo* info) = 0;
  virtual syserror remove(const std::string& name) = 0;
  // Renames from over to, replacing what to named, in one step, even while
  // to is open (and locked) in this or another process: cannotreplaceopen
  // where the system cannot do that.
  virtual syserror rename(const std::string& from, const std::string& to) = 0;
  // Makes the names in the directory durable.
  virtual syserror sync() = 0;
  virtual syserror info(fileinfo* info) = 0;

  // One entry of a listing. type is known where the directory tells it
  // without a stat; mtime only where times were asked for and a stat done.
  // staterror is why that stat failed: the entry is there, but neither its
  // type (where the directory did not tell it) nor its times are known.
  struct entry {
    std::string_view name;
    bool typeknown = false;
    filetype type = filetype::device;
    std::int64_t mtime = 0;
    std::int64_t mtimensec = 0;
    syserror staterror = 0;
  };
  // Calls each for every entry but "." and "..", in directory order, until
  // one returns non-zero, which is returned. With times, each entry whose
  // name wanttimes() accepts, or whose type the directory did not tell, is
  // stat()ed; one gone meanwhile is left out, and one that cannot be
  // stat()ed otherwise is handed over with its staterror.
  virtual syserror list(const std::function<bool(std::string_view)>& wanttimes,
                        const std::function<syserror(const entry&)>& each) = 0;

  // Whether the process is a member of the directory's group (its own
  // group or a supplementary one), so that what it creates here may be
  // given that group. False where files have no groups.
  virtual bool ingroup() = 0;
  // Gives f, just created in this directory, the directory's group: a new
  // file otherwise takes the creator's own group (where the directory is
  // not set-group-ID). Nothing where files have no groups.
  virtual syserror givegroup(file& f) = 0;

  // Run by root: the process becomes the directory's owner, that user's
  // primary and supplementary groups included, so that what it creates
  // belongs to the user who runs the mail client. Nothing for a directory
  // root owns, or where there is no root.
  virtual syserror becomeowner(std::string* why) = 0;
};

// The running user, as mail needs to name them.
struct login {
  std::string name;      // the login name; empty when unknown
  std::string fullname;  // from the password database's comment field
  std::string home;
};

class env {
 public:
  virtual ~env() = default;

  // Reopens standard input, output and error on the null device where the
  // caller closed them, so that no file of the run takes their numbers.
  virtual void holdstandard() = 0;
  // Standard input (0), output (1) or error (2), to read or write through.
  virtual std::unique_ptr<file> standard(int stream) = 0;

  // Run by root, every symbolic link on the path is followed only when root
  // owns it or its owner owns what it leads to (untrustedlink otherwise):
  // a user's link must not make root write where the user cannot.
  virtual syserror opendirectory(const std::string& path, std::unique_ptr<directory>* out) = 0;
  // A file named by the caller, to read (a configuration, an mbox).
  virtual syserror openinput(const std::string& path, std::unique_ptr<file>* out) = 0;

  // The time, to the nanosecond where the system tells it.
  struct instant {
    std::int64_t sec = 0;
    std::int64_t nsec = 0;
  };
  virtual instant now() = 0;
  // The local time at t, in the system's own time zone.
  virtual std::tm localtime(std::time_t t) = 0;
  // 64 random bits, for names no other run picks at once.
  virtual std::uint64_t randombits() = 0;

  virtual bool root() = 0;
  virtual login whoami() = 0;
  virtual std::string hostname() = 0;

  // The system's log, facility mail, as ident.
  virtual void log(bool error, const std::string& ident, const std::string& line) = 0;
  // Whether stream is a terminal, and how many columns it has (0: unknown).
  virtual bool terminal(int stream) = 0;
  virtual int columns(int stream) = 0;

  // Whether a file held open can keep other programs from opening it
  // (Windows' sharing modes: the mail client may open its index asking
  // that nobody else has it open for writing). Where it can, a run holds
  // the index open only for its commit.
  virtual bool openfilesexclude() { return false; }

  // main's arguments as the program should see them, in the encoding the
  // seam takes paths in. Where the system hands main bytes (POSIX), they
  // are argv as it is; where its command line is text of its own
  // (Windows: UTF-16, of which argv has only what the code page can
  // spell), they are read from there.
  virtual std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }
  // text, an argument, as the bytes the mail client reads from its files.
  // False when it holds a character the client's character set lacks;
  // *lacking then names the first such one ("U+0141").
  virtual bool clienttext(std::string_view text, std::string* bytes, std::string* lacking) {
    (void)lacking;
    bytes->assign(text);
    return true;
  }
};

}  // namespace kx

#endif  // KXPOST_ENV_ENV_H_

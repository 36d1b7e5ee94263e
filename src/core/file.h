// Files as the run writes them: opened in binary (this tool does its own
// line-break translation), written through one buffer, and never trusted
// until every write, flush, fsync and close has said so.
#ifndef KXPOST_CORE_FILE_H_
#define KXPOST_CORE_FILE_H_

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "status.h"

// A caller that closed standard input, output or error would hand their
// numbers to the files a run opens, and an error line would then land in
// the index. Opens /dev/null write-only on each closed one, so that a closed
// standard input still fails as a read error instead of reading as an empty
// message.
void holdstandardfds();

// "dir/name": the three files of a run lie directly inside the outbox. A
// slash that already ends dir is not doubled.
std::string joinpath(const std::string& dir, std::string_view name);

// One open file, written through a 64 KiB buffer. The buffer is allocated by
// the first write that needs it and left uncleared, so a short message
// touches only the pages it fills. Short writes and EINTR are
// retried; any other failure comes back as "cant VERB file [path]: reason".
// A file still open when destroyed is closed without looking at the result:
// that happens only on paths that already failed.
class outfile {
 public:
  static constexpr std::size_t buffersize = std::size_t{64} * 1024;

  outfile() = default;
  outfile(const outfile&) = delete;
  outfile& operator=(const outfile&) = delete;
  ~outfile();

  // open(2) with O_WRONLY and `flags`, mode 0666 less the umask. Returns 0 or
  // the errno, so that callers can choose to retry and how to report it.
  int open(const std::string& path, int flags);
  // openat(2) of name inside the directory dirfd, with `flags` (the access
  // mode included) and, when it creates the file, `mode` less the umask;
  // path is how errors name the file. Returns 0 or the errno.
  int openat(int dirfd, const std::string& name, const std::string& path, int flags, mode_t mode = 0666);
  // Gives the file exactly `mode`, whatever the umask took away at creation.
  status setmode(mode_t mode);
  // Takes over fd, already open (standard output, say), to write through
  // the buffer and close in the end; path is how errors name it.
  void attach(int fd, const std::string& path);

  status write(std::string_view data);
  status flush();
  status sync();   // flush, then fsync
  status close();  // flush, then close
  // Closes the file, if open, dropping anything still buffered and without
  // looking at the result: for a file about to be removed.
  void discard();
  // Cuts the file back to `length`, dropping anything still buffered.
  status truncate(off_t length);
  // Asks the system to start writing to disk what was written so far, so
  // that the disk works while the caller goes on and a later sync has little
  // left to do. A hint only: where it is not supported, nothing happens.
  void startwriteback() const;
  // The length of the file on disk (buffered bytes not included).
  status length(off_t* n) const;
  // Reads up to n bytes at offset into data (a file opened for reading
  // too); *got is how many there were.
  status readat(off_t offset, char* data, std::size_t n, std::size_t* got) const;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  status writeall(const char* data, std::size_t n);

  int fd_ = -1;
  std::string path_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

#endif  // KXPOST_CORE_FILE_H_

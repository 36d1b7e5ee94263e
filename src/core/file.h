// Files as the run writes them: opened in binary (this tool does its own
// line-break translation), written through one buffer, and never trusted
// until every write, flush, sync and close has said so.
#ifndef KXPOST_CORE_FILE_H_
#define KXPOST_CORE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/status.h"
#include "env/env.h"

namespace kx {

// "dir/name": the three files of a run lie directly inside the outbox. A
// slash (or, where it separates paths, a backslash) that already ends dir is
// not doubled.
std::string joinpath(const std::string& dir, std::string_view name);

// One open file of the seam, written through a 64 KiB buffer. The buffer is
// allocated by the first write that needs it and left uncleared, so a short
// message touches only the pages it fills. Failures come back as "cant VERB
// file [path]: reason". A file still open when destroyed is closed without
// looking at the result: that happens only on paths that already failed.
class outfile {
 public:
  static constexpr std::size_t buffersize = std::size_t{64} * 1024;

  outfile() = default;
  outfile(const outfile&) = delete;
  outfile& operator=(const outfile&) = delete;

  // Takes over f, just opened; path is how errors name it.
  void attach(std::unique_ptr<file> f, std::string path);
  bool isopen() const { return file_ != nullptr; }
  // The file itself, for what reads it or locks it.
  file& handle() const { return *file_; }
  const std::string& path() const { return path_; }

  status write(std::string_view data);
  status flush();
  status sync();   // flush, then sync
  status close();  // flush, then close
  // Closes the file, if open, dropping anything still buffered and without
  // looking at the result: for a file about to be removed.
  void discard();
  // Cuts the file back to `length`, dropping anything still buffered.
  status truncate(std::int64_t length);
  // Gives the file exactly `mode`, whatever the umask took away at creation.
  status setmode(unsigned mode);
  // Asks the system to start writing to disk what was written so far, so
  // that the disk works while the caller goes on and a later sync has little
  // left to do. A hint only: where it is not supported, nothing happens.
  void startwriteback() const;
  // The length of the file on disk (buffered bytes not included).
  status length(std::int64_t* n) const;
  // Reads up to n bytes at offset into data (a file opened for reading
  // too); *got is how many there were.
  status readat(std::int64_t offset, char* data, std::size_t n, std::size_t* got) const;

 private:
  status failed(const char* verb, syserror err) const;
  status writeall(const char* data, std::size_t n);

  std::unique_ptr<file> file_;
  std::string path_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

}  // namespace kx

#endif  // KXPOST_CORE_FILE_H_

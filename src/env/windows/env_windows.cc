#include "env/windows/env_windows.h"

#include <bcrypt.h>
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

namespace kx {

std::string describe(syserror err) {
  // The C runtime's strerror knows only the errno numbers of old MS-DOS;
  // the POSIX ones the seam also uses come out as "Unknown error".
  switch (err) {
    case untrustedlink: return "it is, or its path holds, a link owned by another user";
    case ELOOP: return "it is a symbolic link or a junction";
    case EAGAIN: return "it is locked by another process";
    case EBUSY: return "it is in use by another process";
    case ENOTSUP: return "the file system does not support this";
    case cannotreplaceopen: return "this system cannot replace a file that is open";
    default: return std::strerror(err);
  }
}

// Vector code is chosen per block by the core; MinGW's C library does not
// say whether the system saves AVX registers, so the portable code it is.
bool widevectors() { return false; }

syserror ownedhandle::close() {
  HANDLE h = std::exchange(h_, INVALID_HANDLE_VALUE);
  if (h == INVALID_HANDLE_VALUE || CloseHandle(h)) return 0;
  return errnoof(GetLastError());
}

void ownedhandle::reset() {
  if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  h_ = INVALID_HANDLE_VALUE;
}

syserror errnoof(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED: return EACCES;
    case ERROR_SHARING_VIOLATION: return EBUSY;
    case ERROR_LOCK_VIOLATION:
    case ERROR_IO_PENDING: return EAGAIN;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION: return ENOTSUP;
    case ERROR_OPERATION_ABORTED: return EINTR;
    default: return EIO;
  }
}

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
  return bytes;
}

namespace {

// Win32 calls take at most a DWORD's worth of bytes at once.
constexpr std::size_t maxchunk = std::size_t{1} << 30;

DWORD chunkof(std::size_t n) { return static_cast<DWORD>(n < maxchunk ? n : maxchunk); }

syserror lasterror() { return errnoof(GetLastError()); }

// FILETIME counts 100 ns from 1601; the seam counts from 1970.
constexpr std::int64_t epochdiff = 11644473600LL;

env::instant instantof(FILETIME ft) {
  std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  return {ticks / 10000000 - epochdiff, (ticks % 10000000) * 100};
}

filetype typeofattributes(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return filetype::symlink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return filetype::directory;
  return filetype::regular;
}

syserror infoofhandle(HANDLE h, fileinfo* info) {
  DWORD kind = GetFileType(h);
  if (kind != FILE_TYPE_DISK) {
    *info = {};
    info->type = kind == FILE_TYPE_PIPE ? filetype::fifo : filetype::device;
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION got;
  if (!GetFileInformationByHandle(h, &got)) return lasterror();
  info->type = typeofattributes(got.dwFileAttributes);
  info->links = got.nNumberOfLinks;
  info->size = static_cast<std::int64_t>((static_cast<std::uint64_t>(got.nFileSizeHigh) << 32) | got.nFileSizeLow);
  info->id = {got.dwVolumeSerialNumber, (static_cast<std::uint64_t>(got.nFileIndexHigh) << 32) | got.nFileIndexLow};
  info->mode = 0;                 // files take the folder's inherited permissions
  info->owner = fileowner::self;  // no owner classes: the folder's permissions decide
  env::instant written = instantof(got.ftLastWriteTime);
  info->mtime = written.sec;
  info->mtimensec = written.nsec;
  return 0;
}

DWORD accessfor(openmode how) { return how == openmode::read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE; }

// Nobody is kept out of a file this side opens: the mail client must go on
// reading and rewriting its index and its messages while a run works.
constexpr DWORD shareall = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Where the lock goes: one byte far past any real data. Windows' locks are
// mandatory, so a lock on the data itself would make the mail client's
// reads fail; this one excludes only the runs that take it. Wine maps it
// onto an fcntl lock, which the Linux build's whole-file lock covers.
constexpr std::uint64_t lockoffset = (std::uint64_t{1} << 63) - 16;

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

// Standard input when it is a pipe or the console: ReadFile on either may
// block for good, and under Wine nothing cancels it. So a thread of its own
// reads, one chunk at a time, and the run waits for `ready` together with
// the interruptions, free to end while the thread is still blocked. The
// state is shared with the thread, which may outlive every other owner: it
// ends with the process.
struct pipereader {
  HANDLE in = INVALID_HANDLE_VALUE;  // not owned: a standard handle
  bool console = false;
  ownedhandle ready;   // manual reset: a chunk, the end or an error is there
  ownedhandle wanted;  // auto reset: the chunk is taken, read the next
  std::unique_ptr<char[]> chunk;
  std::size_t size = 0;
  // Written by the thread before it sets ready, read by the run after.
  std::size_t got = 0;
  bool ended = false;
  syserror err = 0;
  bool linestart = true;  // for the console's end of input
  // The run's own.
  std::size_t taken = 0;
};

constexpr std::size_t pipechunk = std::size_t{64} * 1024;

void consoleend(pipereader& r) {
  bool ended = false;
  r.got = consoledata({r.chunk.get(), r.got}, &r.linestart, &ended);
  r.ended = r.ended || ended;
}

// One chunk into r. No bytes is the end, as it is to the C runtime: a
// Windows pipe says so with ERROR_BROKEN_PIPE, a POSIX pipe under Wine
// with a read of nothing.
void readchunk(pipereader& r) {
  DWORD got = 0;
  if (ReadFile(r.in, r.chunk.get(), static_cast<DWORD>(r.size), &got, nullptr)) {
    r.got = got;
    r.ended = got == 0;
    if (r.console) consoleend(r);
    return;
  }
  DWORD error = GetLastError();
  r.got = 0;
  r.ended = true;
  r.err = error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : errnoof(error);
}

DWORD WINAPI readerthread(void* arg) {
  std::unique_ptr<std::shared_ptr<pipereader>> own(static_cast<std::shared_ptr<pipereader>*>(arg));
  pipereader& r = **own;
  for (;;) {
    readchunk(r);
    SetEvent(r.ready.get());
    if (r.ended) return 0;
    WaitForSingleObject(r.wanted.get(), INFINITE);
  }
}

// Starts the thread for in; nullptr when it cannot be started, and the run
// then reads in itself, without being able to break off a blocked read.
std::shared_ptr<pipereader> startreader(HANDLE in, bool console) {
  auto r = std::make_shared<pipereader>();
  r->in = in;
  r->console = console;
  r->ready = ownedhandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  r->wanted = ownedhandle(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  r->size = pipechunk;
  r->chunk = std::make_unique_for_overwrite<char[]>(r->size);
  if (!r->ready.valid() || !r->wanted.valid()) return nullptr;
  // The thread's own share, which it takes over once it runs; the thread's
  // handle is let go at once, as nothing waits for it to end.
  auto forthread = std::make_unique<std::shared_ptr<pipereader>>(r);
  ownedhandle thread(CreateThread(nullptr, 0, readerthread, forthread.get(), 0, nullptr));
  if (!thread.valid()) return nullptr;
  forthread.release();
  return r;
}

class windowsfile : public file {
 public:
  // An owned handle, closed with the file.
  windowsfile(ownedhandle h, bool append) : owned_(std::move(h)), h_(owned_.get()), append_(append) {}
  // A standard handle, which outlives every object of the run; reader, when
  // given, reads it.
  windowsfile(HANDLE h, std::shared_ptr<pipereader> reader) : h_(h), reader_(std::move(reader)) {}
  windowsfile(const windowsfile&) = delete;
  windowsfile& operator=(const windowsfile&) = delete;

  HANDLE ready() const { return reader_ ? reader_->ready.get() : nullptr; }

  syserror write(const char* data, std::size_t n) override {
    // Appends go to the end as it is at each write (the offset all ones),
    // whatever another process appended meanwhile.
    OVERLAPPED end = at(~std::uint64_t{0});
    while (n > 0) {
      DWORD done = 0;
      if (!WriteFile(h_, data, chunkof(n), &done, append_ ? &end : nullptr)) return lasterror();
      if (done == 0) return EIO;
      data += done;
      n -= done;
    }
    return 0;
  }

  syserror read(char* data, std::size_t n, std::size_t* got) override {
    if (reader_) return readpiped(data, n, got);
    DWORD done = 0;
    if (ReadFile(h_, data, chunkof(n), &done, nullptr)) {
      *got = done;
      return 0;
    }
    DWORD error = GetLastError();
    *got = 0;
    return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : errnoof(error);
  }

  syserror readat(std::int64_t offset, char* data, std::size_t n, std::size_t* got) override {
    OVERLAPPED where = at(static_cast<std::uint64_t>(offset));
    DWORD done = 0;
    *got = 0;
    if (ReadFile(h_, data, chunkof(n), &done, &where)) {
      *got = done;
      return 0;
    }
    DWORD error = GetLastError();
    return error == ERROR_HANDLE_EOF ? 0 : errnoof(error);
  }

  syserror writeat(std::int64_t offset, const char* data, std::size_t n) override {
    while (n > 0) {
      OVERLAPPED where = at(static_cast<std::uint64_t>(offset));
      DWORD done = 0;
      if (!WriteFile(h_, data, chunkof(n), &done, &where)) return lasterror();
      if (done == 0) return EIO;
      data += done;
      n -= done;
      offset += done;
    }
    return 0;
  }

  // FlushFileBuffers writes the file's data and metadata and asks the disk
  // to flush its own cache.
  syserror sync() override { return FlushFileBuffers(h_) ? 0 : lasterror(); }

  // Windows writes back on its own; there is no call to hurry it along.
  void startwriteback() override {}

  syserror truncate(std::int64_t length) override {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = length;
    return SetFileInformationByHandle(h_, FileEndOfFileInfo, &end, sizeof end) ? 0 : lasterror();
  }

  syserror info(fileinfo* info) override { return infoofhandle(h_, info); }

  // Files take the permissions the folder gives what is made in it.
  syserror setmode(unsigned) override { return 0; }
  // A new file takes its folder's inherited permissions, as the one it
  // replaces did.
  syserror copyaccess(const file&, bool) override { return 0; }

  syserror trylock() override {
    OVERLAPPED where = at(lockoffset);
    if (LockFileEx(h_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) return 0;
    return lasterror();
  }

  void unlock() override {
    OVERLAPPED where = at(lockoffset);
    UnlockFileEx(h_, 0, 1, 0, &where);
  }

  bool waits() override { return reader_ != nullptr || GetFileType(h_) != FILE_TYPE_DISK; }

  syserror close() override { return owned_.close(); }

 private:
  // What the reader thread read, handed out; the thread reads on once the
  // whole chunk is taken.
  syserror readpiped(char* data, std::size_t n, std::size_t* got) {
    pipereader& r = *reader_;
    WaitForSingleObject(r.ready.get(), INFINITE);
    *got = 0;
    if (r.taken == r.got) return r.err;  // only at the end: else the thread was asked for more
    std::size_t k = std::min(n, r.got - r.taken);
    std::memcpy(data, r.chunk.get() + r.taken, k);
    r.taken += k;
    *got = k;
    if (r.taken == r.got && !r.ended) {
      r.taken = r.got = 0;
      ResetEvent(r.ready.get());
      SetEvent(r.wanted.get());
    }
    return 0;
  }

  ownedhandle owned_;
  HANDLE h_;
  bool append_ = false;
  std::shared_ptr<pipereader> reader_;
};

// One search through a directory's entries, closed with FindClose.
class search {
 public:
  explicit search(const std::wstring& pattern)
      : h_(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found_, FindExSearchNameMatch, nullptr,
                            FIND_FIRST_EX_LARGE_FETCH)) {}
  ~search() {
    if (h_ != INVALID_HANDLE_VALUE) FindClose(h_);
  }
  search(const search&) = delete;
  search& operator=(const search&) = delete;

  // 0 while found() holds an entry; the error that ended the search
  // otherwise (ENOENT: there are no more).
  syserror status() const { return h_ == INVALID_HANDLE_VALUE ? lasterror() : 0; }
  const WIN32_FIND_DATAW& found() const { return found_; }
  bool next() { return FindNextFileW(h_, &found_) != 0; }

 private:
  WIN32_FIND_DATAW found_{};
  HANDLE h_;
};

// The path of a name inside dir, as given: a separator that ends dir is
// not doubled.
std::wstring inside(const std::wstring& dir, const std::string& name) {
  std::wstring path = dir;
  if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
  path += widen(name);
  return path;
}

// FILE_RENAME_INFO as the FileRenameInfoEx class reads it: flags where the
// older class has a BOOLEAN. Debian 12's MinGW headers know neither the
// class nor its flags.
struct renameinfoex {
  DWORD flags;
  HANDLE root;
  DWORD length;  // of name, in bytes, its NUL left out
  WCHAR name[1];
};
constexpr auto filerenameinfoex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD renamereplaceifexists = 0x1;  // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
constexpr DWORD renameposixsemantics = 0x2;   // FILE_RENAME_FLAG_POSIX_SEMANTICS

// Renames the file from is over to by a handle of its own, with POSIX
// semantics: the name changes even while to is open, as the index is in
// every run that holds its lock (LockFileEx's lock lives on a handle),
// and whoever has the old file open keeps it until they close it. Where
// the system has no such rename (older Windows, FAT, network shares,
// Wine), it says it does not understand the call, and nothing changes.
syserror renameposix(const std::wstring& from, const std::wstring& to) {
  ownedhandle h(CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, shareall, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return lasterror();
  const std::size_t size = offsetof(renameinfoex, name) + (to.size() + 1) * sizeof(WCHAR);
  std::vector<std::uint64_t> buffer((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
  auto* info = reinterpret_cast<renameinfoex*>(buffer.data());  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
  info->flags = renamereplaceifexists | renameposixsemantics;
  info->root = nullptr;
  info->length = static_cast<DWORD>(to.size() * sizeof(WCHAR));
  std::memcpy(info->name, to.c_str(), (to.size() + 1) * sizeof(WCHAR));
  if (SetFileInformationByHandle(h.get(), filerenameinfoex, info, static_cast<DWORD>(buffer.size() * 8))) {
    return h.close();
  }
  DWORD error = GetLastError();
  if (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) {
    return cannotreplaceopen;
  }
  return errnoof(error);
}

// Opens path, never through a reparse point (a symbolic link or a
// junction: ELOOP).
syserror opennofollow(const std::wstring& path, DWORD access, DWORD disposition, ownedhandle* out) {
  ownedhandle h(CreateFileW(path.c_str(), access, shareall, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return lasterror();
  BY_HANDLE_FILE_INFORMATION got;
  if (!GetFileInformationByHandle(h.get(), &got)) return lasterror();
  if (got.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return ELOOP;
  *out = std::move(h);
  return 0;
}

class windowsdir : public directory {
 public:
  // held keeps the folder from being renamed or removed while the run uses
  // its path: paths are what Win32 opens files by.
  windowsdir(std::wstring path, ownedhandle held) : path_(std::move(path)), held_(std::move(held)) {}

  syserror create(const std::string& name, openmode how, unsigned, std::unique_ptr<file>* out) override {
    ownedhandle h;
    syserror err = opennofollow(inside(path_, name), accessfor(how), CREATE_NEW, &h);
    if (err == 0) *out = std::make_unique<windowsfile>(std::move(h), how == openmode::append);
    return err;
  }

  syserror open(const std::string& name, openmode how, std::unique_ptr<file>* out) override {
    ownedhandle h;
    syserror err = opennofollow(inside(path_, name), accessfor(how), OPEN_EXISTING, &h);
    if (err == 0) *out = std::make_unique<windowsfile>(std::move(h), how == openmode::append);
    return err;
  }

  syserror stat(const std::string& name, fileinfo* info) override {
    // No access asked: only attributes are read, and nothing is kept out.
    ownedhandle h(CreateFileW(inside(path_, name).c_str(), 0, shareall, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) return lasterror();
    return infoofhandle(h.get(), info);
  }

  syserror remove(const std::string& name) override {
    return DeleteFileW(inside(path_, name).c_str()) ? 0 : lasterror();
  }

  syserror rename(const std::string& from, const std::string& to) override {
    return renameposix(inside(path_, from), inside(path_, to));
  }

  // Where the file system flushes a folder (FlushFileBuffers on a handle
  // open for writing), it is flushed. NTFS refuses that, and needs it
  // less: it journals every change of a folder's entries, and the
  // FlushFileBuffers that sync() made on a file created there commits the
  // journal up to that file's creation, name included. A folder that
  // cannot be flushed is therefore no failure.
  syserror sync() override {
    ownedhandle h(CreateFileW(path_.c_str(), GENERIC_WRITE, shareall, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid() || !FlushFileBuffers(h.get())) {
      DWORD error = GetLastError();
      if (error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_PARAMETER ||
          error == ERROR_NOT_SUPPORTED) {
        return 0;
      }
      return errnoof(error);
    }
    return h.close();
  }

  syserror info(fileinfo* info) override { return infoofhandle(held_.get(), info); }

  // Every entry's type and times come with the search itself: no entry is
  // stat()ed, so none carries a stat error.
  syserror list(const std::function<bool(std::string_view)>&,
                const std::function<syserror(const entry&)>& each) override {
    search s(path_ + (path_.ends_with(L'\\') || path_.ends_with(L'/') ? L"*" : L"\\*"));
    syserror err = s.status();
    if (err == ENOENT) return 0;
    while (err == 0) {
      const WIN32_FIND_DATAW& found = s.found();
      std::string name = narrow(found.cFileName);
      if (name != "." && name != "..") {
        env::instant written = instantof(found.ftLastWriteTime);
        entry e{name, true, typeofattributes(found.dwFileAttributes), written.sec, written.nsec};
        err = each(e);
        if (err != 0) return err;
      }
      if (!s.next()) {
        DWORD error = GetLastError();
        return error == ERROR_NO_MORE_FILES ? 0 : errnoof(error);
      }
    }
    return err;
  }

  // Files take the permissions the folder gives what is made in it.
  bool ingroup() override { return false; }
  syserror givegroup(file&) override { return 0; }

  // There is no root to give up.
  syserror becomeowner(std::string*) override { return 0; }

 private:
  std::wstring path_;
  ownedhandle held_;
};

HANDLE standardhandle(int stream) {
  return GetStdHandle(stream == 0 ? STD_INPUT_HANDLE : stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool isconsole(HANDLE h) {
  DWORD mode = 0;
  return GetConsoleMode(h, &mode) != 0;
}

}  // namespace

std::size_t consoledata(std::string_view chunk, bool* linestart, bool* ended) {
  *ended = false;
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    if (chunk[i] == '\x1a' && *linestart) {
      *ended = true;
      return i;
    }
    *linestart = chunk[i] == '\n';
  }
  return chunk.size();
}

HANDLE readinessof(const file& f) {
  const auto* w = dynamic_cast<const windowsfile*>(&f);
  return w != nullptr ? w->ready() : nullptr;
}

// Handles are not numbers that a new file could take over: nothing to hold.
void windowsenv::holdstandard() {}

std::unique_ptr<file> windowsenv::standard(int stream) {
  HANDLE h = standardhandle(stream);
  std::shared_ptr<pipereader> reader;
  if (stream == 0 && h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_DISK) {
    reader = startreader(h, isconsole(h));
  }
  return std::make_unique<windowsfile>(h, std::move(reader));
}

syserror windowsenv::opendirectory(const std::string& path, std::unique_ptr<directory>* out) {
  std::wstring wide = widen(path);
  // Shared for reading and writing, not for deleting: the folder keeps its
  // name while the run goes on.
  ownedhandle held(CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                               nullptr));
  if (!held.valid()) return lasterror();
  fileinfo info;
  syserror err = infoofhandle(held.get(), &info);
  if (err != 0) return err;
  if (info.type != filetype::directory) return ENOTDIR;
  *out = std::make_unique<windowsdir>(std::move(wide), std::move(held));
  return 0;
}

syserror windowsenv::openinput(const std::string& path, std::unique_ptr<file>* out) {
  ownedhandle h(
      CreateFileW(widen(path).c_str(), GENERIC_READ, shareall, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return lasterror();
  *out = std::make_unique<windowsfile>(std::move(h), false);
  return 0;
}

env::instant windowsenv::now() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  return instantof(ft);
}

// Windows' own time zone, with the rules for t's year: the C runtime's
// localtime would follow TZ, which it reads without zone names.
std::tm windowsenv::localtime(std::time_t t) {
  std::uint64_t ticks = (static_cast<std::uint64_t>(t) + epochdiff) * 10000000;
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc, local;
  std::tm tm{};
  if (!FileTimeToSystemTime(&ft, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return tm;
  tm.tm_year = local.wYear - 1900;
  tm.tm_mon = local.wMonth - 1;
  tm.tm_mday = local.wDay;
  tm.tm_hour = local.wHour;
  tm.tm_min = local.wMinute;
  tm.tm_sec = local.wSecond;
  tm.tm_wday = local.wDayOfWeek;
  tm.tm_isdst = -1;
  return tm;
}

std::uint64_t windowsenv::randombits() {
  std::uint64_t bits = 0;
  if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&bits), sizeof bits, BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0) {
    return bits;
  }
  // The clock and the process id still keep concurrent runs apart, and
  // CREATE_NEW catches what they do not.
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  return static_cast<std::uint64_t>(count.QuadPart) ^ (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32);
}

bool windowsenv::root() { return false; }

login windowsenv::whoami() {
  login me;
  wchar_t name[257];
  DWORD size = 257;
  if (GetUserNameW(name, &size) && size > 0) me.name = narrow({name, size - 1});
  wchar_t home[MAX_PATH + 1];
  DWORD n = GetEnvironmentVariableW(L"USERPROFILE", home, MAX_PATH + 1);
  if (n > 0 && n <= MAX_PATH) me.home = narrow({home, n});
  return me;
}

std::string windowsenv::hostname() {
  wchar_t name[256];
  DWORD size = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return "";
  return narrow({name, size});
}

// The only program that logs, kxsendmail, is not built for Windows; the
// event log would need a source registered by an installer.
void windowsenv::log(bool, const std::string&, const std::string&) {}

bool windowsenv::terminal(int stream) { return isconsole(standardhandle(stream)); }

int windowsenv::columns(int stream) {
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (!GetConsoleScreenBufferInfo(standardhandle(stream), &screen)) return 0;
  return screen.srWindow.Right - screen.srWindow.Left + 1;
}

// The UTF-16 command line, split as the C runtime splits it for main.
std::vector<std::string> windowsenv::arguments(int argc, char** argv) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> args;
  for (int i = 0; i < n; ++i) args.push_back(narrow(wide[i]));
  LocalFree(wide);
  // The program as lines name it, in Windows' own spelling whatever the
  // caller's: a path with both separators reads as a mistake.
  if (!args.empty()) std::replace(args[0].begin(), args[0].end(), '/', '\\');
  return args;
}

namespace {

// The first character of wide, one code point at a time (a surrogate pair
// is one), that the ANSI code page lacks, as "U+0141".
std::string firstlacking(std::wstring_view wide) {
  for (std::size_t at = 0; at < wide.size();) {
    std::size_t units = IS_HIGH_SURROGATE(wide[at]) && at + 1 < wide.size() ? 2 : 1;
    BOOL missing = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data() + at, static_cast<int>(units), nullptr, 0,
                                nullptr, &missing);
    if (n <= 0 || missing) {
      char32_t code = units == 2 ? 0x10000 + ((static_cast<char32_t>(wide[at]) - 0xD800) << 10) +
                                       (static_cast<char32_t>(wide[at + 1]) - 0xDC00)
                                 : static_cast<char32_t>(wide[at]);
      char name[16];
      std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code));
      return name;
    }
    at += units;
  }
  return "a character";
}

}  // namespace

// The ANSI code page is what a program started with narrow arguments
// receives and what the mail client reads. No best fit: a character the
// code page lacks is refused, not swapped for a look-alike. A system whose
// code page is UTF-8 takes the text as it is.
bool windowsenv::clienttext(std::string_view text, std::string* bytes, std::string* lacking) {
  bytes->clear();
  if (GetACP() == CP_UTF8) {
    bytes->assign(text);
    return true;
  }
  std::wstring wide = widen(text);
  if (wide.empty()) return true;
  BOOL missing = FALSE;
  int size = static_cast<int>(wide.size());
  int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr, 0, nullptr, &missing);
  if (n > 0 && !missing) {
    bytes->resize(static_cast<std::size_t>(n));
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, bytes->data(), n, nullptr, &missing);
    if (!missing) return true;
  }
  *lacking = firstlacking(wide);
  return false;
}

}  // namespace kx

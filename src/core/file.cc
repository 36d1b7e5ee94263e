/*
 * Implements joinpath and outfile's buffering. Writes gather in one buffer that flush empties
 * through writeall, and sync, close and discard all end with that buffer empty; sync and close
 * flush it first.
 */
#include "core/file.h"

#include <cstring>

namespace kx {

std::string joinpath(const std::string& dir, std::string_view name) {
  std::string path = dir;
  // An empty dir gives "/name", and "a" or "a/" with "b" both give "a/b".
  if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
  path += name;
  return path;
}

void outfile::attach(std::unique_ptr<file> f, std::string path) {
  file_ = std::move(f);
  path_ = std::move(path);
  used_ = 0;
}

status outfile::failed(const char* verb, syserror err) const { return fileerror(verb, path_, err); }

status outfile::write(std::string_view data) {
  // Appends while the data fits in what is left: with used_ at 60000, 5000 bytes fit, since 5536
  // remain.
  if (data.size() <= buffersize - used_) {
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(buffersize);
    std::memcpy(buffer_.get() + used_, data.data(), data.size());
    used_ += data.size();
    return {};
  }
  status s = flush();
  if (!s.ok()) return s;
  // Data of a whole buffer or more goes straight to the file after the flush; smaller data starts
  // the emptied buffer.
  if (data.size() >= buffersize) return writeall(data.data(), data.size());
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(buffersize);
  std::memcpy(buffer_.get(), data.data(), data.size());
  used_ = data.size();
  return {};
}

status outfile::flush() {
  // used_ is cleared even when the write fails, so a failed flush drops those bytes. With nothing
  // buffered, writeall returns before touching the unallocated buffer.
  status s = writeall(buffer_.get(), used_);
  used_ = 0;
  return s;
}

status outfile::sync() {
  status s = flush();
  if (!s.ok()) return s;
  syserror err = file_->sync();
  return err == 0 ? status() : failed("sync", err);
}

status outfile::close() {
  status s = flush();
  // The file is closed and released even after a failed flush, whose error is reported ahead of
  // the close's.
  syserror err = file_->close();
  file_.reset();
  if (err != 0 && s.ok()) return failed("close", err);
  return s;
}

void outfile::discard() {
  used_ = 0;
  file_.reset();
}

status outfile::truncate(std::int64_t length) {
  used_ = 0;
  syserror err = file_->truncate(length);
  return err == 0 ? status() : failed("truncate", err);
}

status outfile::setmode(unsigned mode) {
  syserror err = file_->setmode(mode);
  return err == 0 ? status() : failed("open", err);
}

void outfile::startwriteback() const { file_->startwriteback(); }

status outfile::length(std::int64_t* n) const {
  fileinfo info;
  syserror err = file_->info(&info);
  if (err != 0) return failed("stat", err);
  *n = info.size;
  return {};
}

status outfile::readat(std::int64_t offset, char* data, std::size_t n, std::size_t* got) const {
  syserror err = file_->readat(offset, data, n, got);
  return err == 0 ? status() : failed("read", err);
}

status outfile::writeall(const char* data, std::size_t n) {
  if (n == 0) return {};
  syserror err = file_->write(data, n);
  return err == 0 ? status() : failed("write", err);
}

}  // namespace kx

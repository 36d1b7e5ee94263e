/*
 * Shared helpers for the fuzz targets. expect aborts so that libFuzzer keeps the input, and
 * expectok also ends the run quietly when a signal held back by fuzzsignals caused the failure.
 * memoryfile puts bytes behind a real descriptor, and scratchpath, fuzzsignals and fuzzstop are
 * process-wide objects made on first use. The model functions rewrite line breaks byte by byte,
 * and readthrough pulls a crlfreader dry in cuts of many sizes.
 */
#include "fuzzutil.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kx {

void expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

void expectok(const status& s, const char* what) {
  if (!s.ok() && fuzzsignals().pending()) {
    // libFuzzer counts exit() from inside a target as a fault.
    std::fprintf(stderr, "interrupted: %s\n", s.line().c_str());
    // std::_Exit skips the destructors of static objects, so the scratch directory is removed here
    // by hand.
    std::error_code ignored;
    std::filesystem::remove_all(scratchpath(), ignored);
    std::_Exit(0);
  }
  if (!s.ok()) std::fprintf(stderr, "%s\n", s.line().c_str());
  expect(s.ok(), what);
}

std::string_view bytesof(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

int memoryfile(std::string_view bytes) {
  int fd = ::memfd_create("fuzzinput", MFD_CLOEXEC);
  expect(fd >= 0, "memfd_create");
  expect(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "write to memfd");
  // The write left the offset at the end, and readers must start from byte 0.
  expect(::lseek(fd, 0, SEEK_SET) == 0, "rewind memfd");
  return fd;
}

namespace {

class scratchdir {
 public:
  scratchdir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kxfuzzXXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so path_ is taken from pattern only after the call.
    expect(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    path_ = pattern;
  }
  ~scratchdir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

const std::string& scratchpath() {
  // The directory is made on the first call and removed by the destructor at normal exit.
  static scratchdir dir;
  return dir.path();
}

std::string readall(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  expect(in.good(), "open a file to read it back");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t nextpiece(std::uint32_t& state, std::size_t most) {
  // A linear congruential step. Taking the result modulo most + 1 keeps it in [0, most], and most
  // of 0 always gives 0.
  state = state * 1103515245u + 12345u;
  return (state >> 16) % (most + 1);
}

interrupts& fuzzsignals() {
  static interrupts signals;
  return signals;
}

stopsource& fuzzstop() {
  static signalstop stop(fuzzsignals());
  return stop;
}

std::string modeldecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A CR at the end of the text, or before any byte other than LF, is kept.
    bool pairstart = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
    if (!pairstart) out += text[i];
  }
  return out;
}

std::string modelencode(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string modelfold(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool pairstart = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
    if (pairstart) continue;
    // For example, "a\r\r\nb" becomes "a\n\nb": the lone CR and the pair each give one LF.
    out += text[i] == '\r' ? '\n' : text[i];
  }
  return out;
}

std::vector<std::string_view> splitlines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::size_t take = lf == std::string_view::npos ? text.size() : lf + 1;
    lines.push_back(text.substr(0, take));
    text.remove_prefix(take);
  }
  return lines;
}

std::string readthrough(crlfreader& in, std::uint32_t seed) {
  std::string out;
  for (;;) {
    expectok(in.fill(), "crlfreader::fill failed");
    std::string_view block = in.data();
    if (block.empty()) return out;
    expect(block.size() <= in.blocksize(), "crlfreader holds more than its block size");
    // take is between 1 and the block's size. Since the block is never empty here, size - 1 cannot
    // wrap, and each pass consumes at least one byte.
    std::size_t take = 1 + nextpiece(seed, block.size() - 1);
    out.append(block.data(), take);
    in.consume(take);
  }
}

}  // namespace kx

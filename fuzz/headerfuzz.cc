// The header reader. Each line of the input (cut at LF) goes to takeheader,
// whose results must keep to what the header block allows; then readheader,
// reading the same bytes through a crlfreader with small blocks, must end
// where and as takeheader does on the decoded lines, and leave the rest of
// the input unread. The first input byte picks the block size (2..32); the
// rest is the text.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/msginfo.h"
#include "core/textmode.h"
#include "env/posix/env_posix.h"
#include "fuzzutil.h"
#include "kxpost/header.h"

using namespace kx;

namespace {

bool kept(const msginfo& a, const msginfo& b) {
  return a.toname == b.toname && a.toaddr == b.toaddr && a.cc == b.cc && a.bcc == b.bcc && a.subject == b.subject;
}

bool insomeline(const std::optional<std::string>& value, const std::vector<std::string_view>& lines, bool suffix) {
  if (!value) return true;
  for (std::string_view line : lines) {
    if (line.ends_with('\n')) line.remove_suffix(1);  // values are kept without it
    if (suffix ? line.ends_with(*value) : line.find(*value) != std::string_view::npos) return true;
  }
  return false;
}

void checkvalues(const msginfo& info, const std::vector<std::string_view>& lines) {
  expect(!info.toname || info.toaddr, "a To name without a To address");
  expect(insomeline(info.toname, lines, false) && insomeline(info.toaddr, lines, false), "To value from nowhere");
  expect(insomeline(info.cc, lines, true), "Cc is not the end of an input line");
  expect(insomeline(info.bcc, lines, true), "Bcc is not the end of an input line");
  expect(insomeline(info.subject, lines, true), "Subject is not the end of an input line");
}

void checklines(std::string_view text) {
  std::vector<std::string_view> lines = splitlines(text);
  msginfo info;
  for (std::string_view line : lines) {
    msginfo before = info;
    bool ends = takeheader(line, info);
    expect(ends == line.starts_with("X-mailer:"), "a line other than X-mailer ended the block");
    bool keeps = keepsline(line.substr(0, keywordspan));
    expect(keeps || kept(before, info), "a line keepsline drops changed a value");
    checkvalues(info, lines);
  }
}

struct modelresult {
  msginfo info;
  bool ended = false;
  std::string rest;
};

modelresult modelheader(std::string_view text) {
  modelresult model;
  std::string decoded = modeldecode(text);
  std::string_view left = decoded;
  for (std::string_view line : splitlines(decoded)) {
    left.remove_prefix(line.size());
    model.ended = takeheader(line, model.info);
    if (model.ended) break;
  }
  model.rest = left;
  return model;
}

void checkreadheader(std::string_view text, std::size_t blocksize, std::uint32_t seed) {
  modelresult model = modelheader(text);
  int fd = memoryfile(text);
  std::unique_ptr<file> from = adoptdescriptor(fd, false);
  crlfreader in(*from, fuzzstop(), blocksize);
  msginfo info;
  bool ended = true;
  expectok(readheader(in, info, &ended), "readheader failed");
  expect(ended == model.ended, "readheader ends the block elsewhere than takeheader");
  expect(kept(info, model.info), "readheader keeps other values than takeheader");
  expect(readthrough(in, seed) == model.rest, "readheader leaves another rest than the header block's");
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text = bytesof(data + 1, size - 1);
  checklines(text);
  checkreadheader(text, 2 + data[0] % 31, data[0]);
  return 0;
}

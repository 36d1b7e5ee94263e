// Line-break translation and folding against byte-by-byte models: fromcrlf,
// tocrlf, folder::fold and folder::foldcrlf fed whole and in pieces (against
// the model decode, fold and encode), crlfreader with small blocks (so that
// CR LF pairs fall across reads), and copybody, which puts them together,
// after a header reader's share of the first block, in small blocks and in
// blocks long enough for the vector code. The first input byte picks the
// block size (2..8) and how the text is cut; the rest is the text.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/file.h"
#include "core/message.h"
#include "core/textmode.h"
#include "env/posix/env_posix.h"
#include "fuzzutil.h"

using namespace kx;

namespace {

// The widest chunk the vector code takes at once: blocks and pieces a few
// times as long run it, and its edges.
constexpr std::size_t chunkspan = 32;

void checktranslation(std::string_view text) {
  std::string decoded(text);
  decoded.resize(fromcrlf(decoded.data(), decoded.size()));
  expect(decoded == modeldecode(text), "fromcrlf differs from the model");
  std::vector<char> stored(2 * text.size() + 1);
  std::string encoded(stored.data(), tocrlf(text.data(), text.size(), stored.data()));
  expect(encoded == modelencode(text), "tocrlf differs from the model");
  std::string back(encoded);
  back.resize(fromcrlf(back.data(), back.size()));
  expect(back == text, "fromcrlf does not undo tocrlf");
}

// text as a folder stores it; *count gets the characters it stands for.
std::string foldwhole(std::string_view text, std::int64_t* count) {
  std::string stored(2 * text.size(), '\0');
  folder f;
  stored.resize(f.fold(text.data(), text.size(), stored.data(), count));
  return stored;
}

// Empty pieces included: a block with nothing in it must not lose a CR that
// ended the block before.
std::string foldpieces(std::string_view text, std::uint32_t seed, std::size_t most, std::int64_t* count) {
  std::string out;
  folder f;
  while (true) {
    std::string_view piece = text.substr(0, nextpiece(seed, most));
    text.remove_prefix(piece.size());
    std::string stored(2 * piece.size(), '\0');
    out.append(stored.data(), f.fold(piece.data(), piece.size(), stored.data(), count));
    if (text.empty()) return out;
  }
}

void checkfold(std::string_view text, std::uint32_t seed, std::size_t most) {
  std::int64_t count = 0;
  std::int64_t piececount = 0;
  std::string stored = foldwhole(text, &count);
  std::string model = modelfold(text);
  expect(stored == modelencode(model), "fold differs from the model");
  expect(count == static_cast<std::int64_t>(model.size()), "fold counts other than the characters it stands for");
  expect(foldpieces(text, seed, most, &piececount) == stored, "fold in pieces differs from fold of the whole");
  expect(piececount == count, "fold in pieces counts other than fold of the whole");
}

// foldcrlf, then end: the whole text as one block, or in pieces.
std::string foldinput(std::string_view text, std::uint32_t seed, std::size_t most, std::int64_t* count) {
  std::string out;
  folder f;
  do {
    std::string_view piece = text.substr(0, most == 0 ? text.size() : nextpiece(seed, most));
    text.remove_prefix(piece.size());
    std::string stored(2 * piece.size() + 2, '\0');
    out.append(stored.data(), f.foldcrlf(piece.data(), piece.size(), stored.data(), count));
  } while (!text.empty());
  char last[2];
  out.append(last, f.end(last, count));
  return out;
}

void checkfoldcrlf(std::string_view text, std::uint32_t seed, std::size_t most) {
  std::string model = modelfold(modeldecode(text));
  std::int64_t count = 0;
  expect(foldinput(text, seed, 0, &count) == modelencode(model), "foldcrlf differs from the model");
  expect(count == static_cast<std::int64_t>(model.size()), "foldcrlf counts other than the characters it stands for");
  for (std::size_t pieces : {most, 4 * chunkspan}) {
    std::int64_t piececount = 0;
    expect(foldinput(text, seed, pieces, &piececount) == modelencode(model), "foldcrlf in pieces differs");
    expect(piececount == count, "foldcrlf in pieces counts other than foldcrlf of the whole");
  }
}

void checkreader(std::string_view text, std::size_t blocksize, std::uint32_t seed) {
  int fd = memoryfile(text);
  std::unique_ptr<file> from = adoptdescriptor(fd, false);
  crlfreader in(*from, fuzzstop(), blocksize);
  expect(readthrough(in, seed) == modeldecode(text), "crlfreader differs from the model");
  ::close(fd);
}

// The body as a run stores it: decoded, folded, then stored with CR LF. The
// start of the first block is taken first, as the header reader would.
void checkbody(std::string_view text, std::size_t blocksize, std::uint32_t seed) {
  int fd = memoryfile(text);
  std::unique_ptr<file> from = adoptdescriptor(fd, false);
  crlfreader in(*from, fuzzstop(), blocksize);
  expectok(in.fill(), "crlfreader::fill failed");
  std::size_t header = nextpiece(seed, in.data().size());
  in.consume(header);
  std::string path = scratchpath() + "/body";
  outfile out;
  int outfd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  expect(outfd >= 0, "open the body file");
  out.attach(adoptdescriptor(outfd, true), path);
  bodycopy body(out);
  expectok(copybody(in, body), "copybody failed");
  const std::int64_t size = body.size();
  expectok(out.close(), "close the body file");
  std::string folded = modelfold(modeldecode(text).substr(header));
  expect(size == static_cast<std::int64_t>(folded.size()), "copybody counts other than the characters it stored");
  expect(readall(path) == modelencode(folded), "copybody stored other than the folded text");
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint32_t seed = data[0];
  std::size_t blocksize = 2 + data[0] % 7;
  std::string_view text = bytesof(data + 1, size - 1);
  checktranslation(text);
  checkfold(text, seed, blocksize);
  checkfoldcrlf(text, seed, blocksize);
  checkreader(text, blocksize, seed);
  checkbody(text, blocksize, seed);
  checkbody(text, blocksize * chunkspan, seed);
  return 0;
}

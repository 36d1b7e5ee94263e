// Line-break translation and folding against byte-by-byte models: fromcrlf,
// tocrlf, folder::fold fed whole and in pieces (against the model fold
// followed by the model encode), crlfreader with small blocks
// (so that CR LF pairs fall across reads), and copybody, which puts them
// together. The first input byte picks the block size (2..8) and how the
// text is cut; the rest is the text.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "file.h"
#include "fuzzutil.h"
#include "message.h"
#include "textmode.h"

namespace {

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

void checkreader(std::string_view text, std::size_t blocksize, std::uint32_t seed) {
  int fd = memoryfile(text);
  crlfreader in(fd, fuzzsignals(), blocksize);
  expect(readthrough(in, seed) == modeldecode(text), "crlfreader differs from the model");
  ::close(fd);
}

// The body as a run stores it: decoded, folded, then stored with CR LF.
void checkbody(std::string_view text, std::size_t blocksize) {
  int fd = memoryfile(text);
  crlfreader in(fd, fuzzsignals(), blocksize);
  std::string path = scratchpath() + "/body";
  outfile out;
  expect(out.open(path, O_CREAT | O_TRUNC) == 0, "open the body file");
  std::int64_t size = 0;
  expectok(copybody(in, out, &size), "copybody failed");
  expectok(out.close(), "close the body file");
  std::string folded = modelfold(modeldecode(text));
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
  checkreader(text, blocksize, seed);
  checkbody(text, blocksize);
  return 0;
}

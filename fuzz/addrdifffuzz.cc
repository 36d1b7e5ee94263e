// The suite's own address reader (the one the Windows build has) against
// GMime's, on the same text: the own reader must never accept a piece the
// GMime path refuses, nor read an address GMime reads differently; and it
// must not crash or hang on any text, 100 KB of a short input repeated
// included.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "../tests/addrdiff.h"
#include "fuzzutil.h"
#include "stdmsg/addrpiece.h"

using namespace kx;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = bytesof(data, size);
  std::string difference = addrdifference(text);
  if (!difference.empty()) {
    std::string line = difference + "\n";
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
  }
  expect(difference.empty(), "the own address reader differs from GMime's");
  expect(ownpiece(text).size() <= 1, "the own reader found several addresses");
  if (size == 0 || size > 64) return 0;
  std::string repeated;
  while (repeated.size() < 100 * 1024) repeated += text;
  (void)parseaddresseswith(repeated, ownpiece);
  (void)ownpiece(repeated);
  return 0;
}

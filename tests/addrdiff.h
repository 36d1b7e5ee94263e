// The comparison of the suite's own address reader with GMime's, shared by
// the differential test and the fuzz target: the own reader may refuse a
// piece GMime reads, but never accept one the GMime path refuses, nor read
// an address GMime reads differently.
#ifndef KXPOST_TESTS_ADDRDIFF_H_
#define KXPOST_TESTS_ADDRDIFF_H_

#include <string>
#include <string_view>

namespace kx {

// How the two readings of the address list text differ, in words (with the
// piece, escaped); empty when they agree.
std::string addrdifference(std::string_view text);

}  // namespace kx

#endif  // KXPOST_TESTS_ADDRDIFF_H_

// How many terminal columns a character takes, from a table of our own
// rather than wcwidth(3): the listing must come out the same whatever the
// caller's locale, and the C library's answer depends on it.
//
// The table errs on the wide side: a character drawn narrower than counted
// leaves a column unused, one drawn wider would push the line past the
// terminal's edge.
#ifndef KXPOST_CORE_WIDTH_H_
#define KXPOST_CORE_WIDTH_H_

#include <cstddef>

namespace kx {

// 0 for characters drawn on the one before them (combining marks, variation
// selectors, zero-width joiners and spaces, Hangul vowels and finals after
// their initial), 2 for East Asian wide and fullwidth characters and emoji,
// 1 for every other character. Control characters are the caller's to
// escape; they count 1 here.
int columnsof(char32_t c);

}  // namespace kx

#endif  // KXPOST_CORE_WIDTH_H_

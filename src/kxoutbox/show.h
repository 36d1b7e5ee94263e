// How kxoutbox shows what a record holds. Field bytes are not text in any
// known character set: the terminal gets them as they are, control bytes
// escaped, and JSON gets each byte as the character of the same number.
#ifndef KXPOST_KXOUTBOX_SHOW_H_
#define KXPOST_KXOUTBOX_SHOW_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "shown.h"

// Appends bytes to out as UTF-8, each byte as the character whose code
// point is its value (U+0000 to U+00FF, a Latin-1 reading): any bytes give
// valid UTF-8, and each byte can be had back exactly.
void appendlatin1(std::string& out, std::string_view bytes);

// A duration as --older-than takes it: whole numbers each followed by d, h,
// m or s, largest first or not ("36h", "1d12h", "90m", "0s"). False for
// anything else, and for more than a hundred years.
bool readduration(std::string_view text, std::int64_t* seconds);

// A file's age in its two largest units: "2d3h", "5h12m", "40s".
std::string ageinwords(std::int64_t seconds);

#endif  // KXPOST_KXOUTBOX_SHOW_H_

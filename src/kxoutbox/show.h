// How kxoutbox writes what a record holds as JSON, and the durations its
// options take. Field bytes are not text in any known character set: JSON
// gets each byte as the character of the same number, so that every byte
// can be had back. The text people read (escaped, measured in terminal
// columns, cut to a width) is core/shown.h's and core/textline.h's.
#ifndef KXPOST_KXOUTBOX_SHOW_H_
#define KXPOST_KXOUTBOX_SHOW_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "core/shown.h"

namespace kx {

// Appends text (valid UTF-8) as a JSON string, quotes included, escaped as
// nlohmann-json escapes: '"' and '\\' after a backslash, the control
// characters below 0x20 as \b, \f, \n, \r, \t or \u00xx.
void appendjsonstring(std::string& out, std::string_view text);

// A duration as --older-than takes it: whole numbers each followed by d, h,
// m or s, largest first or not ("36h", "1d12h", "90m", "0s"). False for
// anything else, and for more than a hundred years.
bool readduration(std::string_view text, std::int64_t* seconds);

// A file's age in its two largest units: "2d3h", "5h12m", "40s".
std::string ageinwords(std::int64_t seconds);

}  // namespace kx

#endif  // KXPOST_KXOUTBOX_SHOW_H_

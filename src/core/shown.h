// Bytes from outside (a record's fields, an argument, a file's name) shown
// on a terminal or in a one-line message: control bytes are escaped, so that
// nothing they hold can drive the terminal or start a line of its own.
#ifndef KXPOST_CORE_SHOWN_H_
#define KXPOST_CORE_SHOWN_H_

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

// Appends bytes to out with each control byte (0x00 to 0x1F, and 0x7F)
// written as \xNN. Every other byte, 8-bit bytes included, is appended as
// it is.
void appendshown(std::string& out, std::string_view bytes);

// How many columns appendshown takes for bytes.
std::size_t shownsize(std::string_view bytes);

// Whether bytes hold a control byte.
bool anycontrol(std::string_view bytes);

// bytes as appendshown writes them.
std::string shown(std::string_view bytes);

// A record's date and time with the full year, "2026-12-12 16:40:18", the
// date and the time separated by between.
void appenddate(std::string& out, const std::tm& when, char between);

#endif  // KXPOST_CORE_SHOWN_H_

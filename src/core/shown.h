// Bytes from outside (a record's fields, an argument, a file's name) shown
// on a terminal or in a one-line message: control bytes are escaped, so that
// nothing they hold can drive the terminal or start a line of its own.
//
// Field bytes are not text in any known character set: people get text,
// read as UTF-8 where the bytes are UTF-8 and as Latin-1 where they are
// not, with control characters escaped, measured in terminal columns and
// cut to a width, all the same whatever the caller's locale.
#ifndef KXPOST_CORE_SHOWN_H_
#define KXPOST_CORE_SHOWN_H_

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace kx {

// Appends bytes to out as a person is to read them, in a listing, an error
// line or the system's log alike: read as appendtext reads them, each
// control character escaped as appendescaped escapes it (C0, DEL, C1 and
// the bidirectional controls), nothing cut. Printable ASCII is appended as
// it is.
void appendshown(std::string& out, std::string_view bytes);

// Whether bytes hold a control byte (0x00 to 0x1F, or 0x7F): what the
// suite refuses where a value could become structure.
bool anycontrol(std::string_view bytes);

// bytes as appendshown writes them.
std::string shown(std::string_view bytes);

// Appends bytes to out as UTF-8, each byte as the character whose code
// point is its value (U+0000 to U+00FF, a Latin-1 reading): any bytes give
// valid UTF-8, and each byte can be had back exactly. Returns whether a
// byte was 0x80 or above (and so took two).
bool appendlatin1(std::string& out, std::string_view bytes);

// Whether bytes can be shown as they stand, one column a byte: every byte
// is printable ASCII (0x20 to 0x7E), and, when words is set, they hold no
// "=?" that could start an encoded word.
bool plaintext(std::string_view bytes, bool words);

// Appends bytes as UTF-8 text: each UTF-8 sequence as it is (the shortest
// form of a character, no surrogate), every other byte as the character
// whose code point is its value. The result is valid UTF-8. Returns whether
// a sequence of more than one byte was read, that is whether the text
// differs from appendlatin1's.
bool appendtext(std::string& out, std::string_view bytes);

// How many columns text (valid UTF-8) takes once appendescaped wrote it.
std::size_t escapedwidth(std::string_view text);

// Appends text (valid UTF-8) for a terminal, each control character
// escaped: C0, DEL and C1 (U+0000 to U+001F, U+007F to U+009F) as \xNN, the
// bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066
// to U+2069) as \uNNNN. When that would take more than columns (at least
// 1), it is cut after the characters that fit in columns - 1, with the
// zero-width ones that follow them, and "…" is appended. Returns the columns
// appended.
std::size_t appendescaped(std::string& out, std::string_view text, std::size_t columns);

// A record's date and time with the full year, "2026-12-12 16:40:18", the
// date and the time separated by between.
void appenddate(std::string& out, const std::tm& when, char between);

}  // namespace kx

#endif  // KXPOST_CORE_SHOWN_H_

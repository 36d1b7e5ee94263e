// Encoded words (RFC 2047: "=?UTF-8?Q?Stra=C3=9Fe?=") in a record's text
// fields, decoded for people to read. GMime does the decoding where the
// build has it (words_gmime.cc); elsewhere (no GMime for the target, the
// Windows build) words_raw.cc decodes nothing and fields are shown as they
// stand.
#ifndef KXPOST_CORE_WORDS_H_
#define KXPOST_CORE_WORDS_H_

#include <string>
#include <string_view>

namespace kx {

// Sets *text to field with its encoded words decoded into UTF-8, and
// returns true. The bytes between the words come back as they were or
// already read as UTF-8 (GMime reads 8-bit text as UTF-8 where it is, else
// as Latin-1): the caller reads the result as it reads a field's bytes. An
// encoded word in a character set this system cannot convert stays as it
// stands, so that the result does not depend on the caller's locale.
// False, *text untouched, when the build decodes nothing or field holds a
// NUL byte.
bool decodewords(std::string_view field, std::string* text);

}  // namespace kx

#endif  // KXPOST_CORE_WORDS_H_

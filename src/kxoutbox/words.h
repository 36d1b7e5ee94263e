// Encoded words (RFC 2047: "=?UTF-8?Q?Stra=C3=9Fe?=") in a record's text
// fields, decoded for people to read. GMime does the decoding where the
// build has it (words_gmime.cc); elsewhere (no GMime for the target, the
// Windows build) words_raw.cc decodes nothing and fields are shown as they
// stand.
#ifndef KXPOST_KXOUTBOX_WORDS_H_
#define KXPOST_KXOUTBOX_WORDS_H_

#include <string>
#include <string_view>

// Sets *text to field with its encoded words decoded into UTF-8, and
// returns true; what lies between them is left to the caller's reading of
// bytes, which GMime may already have made UTF-8. An encoded word in a
// character set this system cannot convert stays as it stands, so that
// the result does not depend on the caller's locale. False, *text
// untouched, when the build decodes nothing or field holds a NUL byte.
bool decodewords(std::string_view field, std::string* text);

#endif  // KXPOST_KXOUTBOX_WORDS_H_

// The reading of one piece of an address list: the text between the list's
// top-level separators (see addrlist.h), which a well-formed list gives one
// mailbox. The splitting and its limits are the list's, shared; the piece
// is read by GMime where the build has it, and by the suite's own reader
// everywhere else (MinGW has no GMime). A differential test and a fuzz
// target hold the own reader to GMime's: it may refuse more, never read an
// address GMime would read differently.
#ifndef KXPOST_STDMSG_ADDRPIECE_H_
#define KXPOST_STDMSG_ADDRPIECE_H_

#include <string>
#include <string_view>
#include <vector>

#include "stdmsg/addrlist.h"

namespace kx {

// The addresses a reader finds in piece (a text with no top-level comma),
// comments and the blanks around them dropped: none when it finds no
// mailbox. One address is what the list accepts, and then only if it is
// the address as written.
using piecereader = std::vector<std::string> (*)(std::string_view piece);

// RFC 5322's mailbox and nothing more: a display name (a phrase, where a
// "." may stand between words as old mail programs write it, or quoted
// strings) before an address in angle brackets, or a bare address;
// comments and blanks around the words. The address is a dot-atom or a
// quoted string, then "@" and a dot-atom or a domain literal, all of it
// ASCII and as written; a local part alone is read as GMime reads it, for
// the tools that qualify it with their own domain. Routes ("<@a:b@c>"),
// blanks or comments inside a dot-atom or a domain literal, and control
// bytes anywhere (tabs aside) are refused. At most one address; never
// recursive, linear in the piece.
std::vector<std::string> ownpiece(std::string_view piece);

// GMime's reading of the piece, the members of a group included. Defined
// only where the build has GMime.
std::vector<std::string> gmimepiece(std::string_view piece);

// parseaddresses with the given reader of pieces.
addresslist parseaddresseswith(std::string_view text, piecereader read);

}  // namespace kx

#endif  // KXPOST_STDMSG_ADDRPIECE_H_

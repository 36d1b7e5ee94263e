// Address lists (the values of From, To, Cc and Bcc, and recipients given as
// arguments), read with GMime, a well-kept RFC 5322 parser: quoted names
// with commas, comments, groups and encoded words are where a hand-made
// parser loses recipients. Where the build has no GMime (Windows), the
// suite's own reader of a mailbox takes its place behind the same
// splitting and limits (addrpiece.h), held by a differential test to read
// nothing GMime would not. GMime is used for structure only. It decodes
// encoded words and turns 8-bit text into UTF-8, but this tool stores a
// message's own bytes: so each mailbox is also found in the list's text,
// and what is written comes from there.
#ifndef KXPOST_STDMSG_ADDRLIST_H_
#define KXPOST_STDMSG_ADDRLIST_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// One mailbox of a list.
struct listedmailbox {
  // Its address as GMime (or the own reader) reads it: what recipients are
  // compared by.
  std::string addr;
  // Where it stands in the list's text, without the blanks around it and
  // without the comma or group syntax that separates it from the others.
  std::size_t begin = 0;
  std::size_t end = 0;
  // Within [begin, end): the display name as written (the phrase before
  // "<", quotes and all; empty when there is none), and the address as
  // written (inside the angle brackets, or the bare address without the
  // comments around it).
  std::string_view rawname;
  std::string_view rawaddr;
};

struct addresslist {
  // In order, the members of groups included. Groups themselves, and
  // anything GMime finds no address in, are not mailboxes.
  std::vector<listedmailbox> mailboxes;
  // Whether each mailbox's place in the text is known: the list splits,
  // at its top-level commas and group syntax, into pieces that GMime reads
  // as at most one mailbox each. When not, only the addresses are known
  // (and begin, end, rawname and rawaddr are unset).
  bool placed = true;
  // Text between the separators that is not one whole mailbox: a piece in
  // which GMime finds no address or more than one, or whose address as
  // written is not the address GMime read (a ';' used as a comma, words
  // after the closing '>'), and a quoted string, comment or domain literal
  // left open at the end (from where it opens). A mail client may read such
  // text as recipients of its own, so whoever takes the list as recipients
  // must refuse it.
  std::vector<std::string_view> unaccounted;
  // Why the text was not read at all (then nothing else is set), as words
  // that follow the name of what holds it: "holds a group inside a group
  // ...". Empty when it was read.
  std::string unreadable;
};

// The longest piece between a list's separators given to GMime: a mailbox,
// comments and all, is far shorter.
constexpr std::size_t largestpiece = 4096;

// Reads text, an unfolded address list. The views point into text. A NUL
// byte ends the text as GMime sees it: callers refuse lists that hold one.
//
// GMime's parser recurses once for each group it finds inside a group, so
// that 100 KB of "g:g:g:..." overflows the stack. RFC 5322 has no groups
// inside groups: a second top-level ':' (outside quoted strings, comments,
// domain literals and angle brackets) before the group's ';' makes the
// text unreadable, as does a piece over largestpiece bytes; GMime sees
// neither.
addresslist parseaddresses(std::string_view text);

// A display name as written, with the quotes of its quoted strings taken
// off and their backslash escapes resolved: the name's own bytes, for the
// message writer to quote again where it needs quotes. Everything else
// (encoded words, 8-bit bytes, comments) stays as it is.
std::string unquotedname(std::string_view phrase);

// Whether addr has a domain a mail server accepts: a local user name such
// as "root" has none, and neither has "root@vm", whose domain is a host
// name without a dot (what mutt writes on a machine without a mail
// domain). A domain literal ("[192.0.2.1]") is one.
bool qualified(std::string_view addr);

// addr without the "@" and the domain that follow its local part: "root"
// for "root@vm" (and for "root"), so that an unqualified address is
// qualified anew whether it had a host name or nothing.
std::string_view localpart(std::string_view addr);

// Whether two addresses name the same mailbox, compared without regard to
// ASCII case, as mail programs and servers treat them in practice.
bool sameaddress(std::string_view a, std::string_view b);

// addr as sameaddress sees it: two addresses are the same mailbox exactly
// when their keys are equal, so that sets of addresses can be hashed.
std::string addresskey(std::string_view addr);

}  // namespace kx

#endif  // KXPOST_STDMSG_ADDRLIST_H_

// Address lists (the values of From, To, Cc and Bcc, and recipients given as
// arguments), read with GMime, a well-kept RFC 5322 parser: quoted names
// with commas, comments, groups and encoded words are where a hand-made
// parser loses recipients. GMime is used for structure only. It decodes
// encoded words and turns 8-bit text into UTF-8, but this tool stores a
// message's own bytes: so each mailbox is also found in the list's text,
// and what is written comes from there.
#ifndef KXPOST_STDMSG_ADDRLIST_H_
#define KXPOST_STDMSG_ADDRLIST_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// One mailbox of a list.
struct listedmailbox {
  // Its address as GMime reads it: what recipients are compared by.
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
};

// Reads text, an unfolded address list. The views point into text. A NUL
// byte ends the text as GMime sees it: callers refuse lists that hold one.
addresslist parseaddresses(std::string_view text);

// A display name as written, with the quotes of its quoted strings taken
// off and their backslash escapes resolved: the name's own bytes, for the
// message writer to quote again where it needs quotes. Everything else
// (encoded words, 8-bit bytes, comments) stays as it is.
std::string unquotedname(std::string_view phrase);

// Whether addr has a domain: a local user name such as "root" has none.
bool qualified(std::string_view addr);

// Whether two addresses name the same mailbox, compared without regard to
// ASCII case, as mail programs and servers treat them in practice.
bool sameaddress(std::string_view a, std::string_view b);

// addr as sameaddress sees it: two addresses are the same mailbox exactly
// when their keys are equal, so that sets of addresses can be hashed.
std::string addresskey(std::string_view addr);

#endif  // KXPOST_STDMSG_ADDRLIST_H_

// The rules that turn a standard message's header block into what a Korvex
// outbox stores: kxpost's own header lines (From, To, Cc, Bcc, Subject),
// the other fields as they came, and the recipients the mail client will
// send to. The outbox has no envelope: the mail client sends to every
// address of the stored To, Cc and Bcc lines, so those lines must hold
// exactly the recipients. Nothing here reads input; a front end hands over
// the header block (headerblock::fields()) and its options.
//
// Stored values are the message's own bytes, only unfolded: no encoded
// word is decoded and no character set converted.
#ifndef KXPOST_STDMSG_STDMESSAGE_H_
#define KXPOST_STDMSG_STDMESSAGE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/msginfo.h"
#include "core/status.h"

namespace kx {

struct mailbox {
  std::string name;  // the display name's own bytes, unquoted; may be empty
  std::string addr;
};

struct stdoptions {
  // sendmail's -t: the To, Cc and Bcc fields name recipients. Without it
  // every address in them must be one of `recipients`, since the outbox
  // cannot leave one out.
  bool fieldrecipients = false;
  // The addresses given as arguments (see parsearguments). Those in none of
  // To, Cc and Bcc are added: to To when the message has no To field, else
  // to Bcc.
  std::vector<std::string> recipients;
  // The sender when the message's From field names no address (a field
  // that is empty, "", or a name alone counts as none): the first of these
  // with an address, first to last.
  std::vector<mailbox> senders;
  // The sender's display name when the From field gives none: -F, which
  // goes with any address (set but empty: no name); else the name of the
  // sender above whose address is the sender's. A configured name is never
  // put on another address.
  std::optional<std::string> sendername;
  // An unqualified recipient ("root", or "root@vm": addrlist.h's
  // qualified) is replaced by adminaddr when that is set, else its local
  // part is qualified with "@" domain when that is set, else refused.
  std::string adminaddr;
  std::string domain;
  // What an unqualified sender address's local part is qualified with
  // (config.h's maildomain); when empty, such a sender is refused.
  std::string senderdomain;
};

// Fills info's sender, To, Cc, Bcc, Subject and otherfields from fields
// (the header block as LF-ended lines, continuation lines included), sets
// info.quotenames, and puts the addresses the outbox will send to (after
// replacing unqualified ones) in *recipients.
//
// The caller's own entries in To, Cc and Bcc are stored as written; of the
// addresses the run writes itself (arguments added, unqualified addresses
// replaced), one that repeats an address of the field it lands in is left
// out. The work is linear in the size of the fields.
//
// Fails, as refused (the message cannot be filed as it is), when the
// message has a Resent-To, Resent-Cc or Resent-Bcc field, when To, Cc or
// Bcc holds text that is no part of a mailbox or group (addresslist's
// unaccounted), when an address there is not a recipient, when there is no
// recipient at all or no sender address, when an unqualified recipient has
// nothing to become or an unqualified sender no domain, or when a sender or
// address field holds a line break or a NUL byte.
status takestdheader(std::string_view fields, const stdoptions& options, msginfo& info,
                     std::vector<std::string>* recipients);

// The addresses in command-line arguments, each of which may be a list.
// Fails naming an argument in which there is none.
status parsearguments(const std::vector<std::string>& args, std::vector<std::string>* addrs);

// The first mailbox of text, such as a "Name <address>" setting. Fails when
// text holds no address or is unreadable (checkreadable).
status parsemailbox(std::string_view text, mailbox* box);

// Fails, naming text as what, when text is address text that is not read
// at all (addrlist.h: a group inside a group, an overlong mailbox), so
// that a source whose lack of an address is no fault (sendmail's -f "<>")
// still refuses it.
status checkreadable(std::string_view text, const std::string& what);

}  // namespace kx

#endif  // KXPOST_STDMSG_STDMESSAGE_H_

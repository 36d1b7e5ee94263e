// Address text, the one input of kxsendmail and the import that reaches a
// recursive parser (GMime's): 100 KB of "g:g:g:..." once overflowed its
// stack. The input is read as an address list, an argument and a setting,
// and as the To and From fields of a header block; none may crash or hang,
// and what the list reading says must hold in the text: an unreadable list
// has nothing else, and each placed mailbox's views lie inside it. A short
// input is also read repeated to 100 KB, the length that overflowed GMime,
// which libFuzzer's inputs of a few KiB never reach.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/msginfo.h"
#include "fuzzutil.h"
#include "stdmsg/addrlist.h"
#include "stdmsg/stdmessage.h"

using namespace kx;

namespace {

bool inside(std::string_view part, std::string_view text) {
  return part.empty() || (part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size());
}

void checklist(std::string_view text) {
  addresslist list = parseaddresses(text);
  if (!list.unreadable.empty()) {
    expect(list.mailboxes.empty() && list.unaccounted.empty(), "an unreadable list with mailboxes");
    return;
  }
  for (const listedmailbox& box : list.mailboxes) {
    expect(localpart(box.addr).size() <= box.addr.size(), "a local part longer than its address");
    if (!list.placed) continue;
    expect(box.begin <= box.end && box.end <= text.size(), "a mailbox outside the text");
    expect(inside(box.rawaddr, text) && inside(box.rawname, text), "a view outside the text");
  }
  for (std::string_view piece : list.unaccounted) expect(inside(piece, text), "unaccounted text from elsewhere");
}

// One line: a header field's value has no line break of its own.
std::string oneline(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

void checkrules(std::string_view text) {
  std::vector<std::string> addrs;
  (void)parsearguments({std::string(text)}, &addrs);
  mailbox box;
  (void)parsemailbox(text, &box);
  stdoptions options;
  options.fieldrecipients = true;
  options.senders = {{"", "sender@example.org"}};
  options.domain = "example.org";
  options.senderdomain = "example.org";
  std::string line = oneline(text);
  msginfo info;
  std::vector<std::string> recipients;
  status s = takestdheader("From: " + line + "\nTo: " + line + "\n", options, info, &recipients);
  expect(!s.ok() || !recipients.empty(), "filed without a recipient");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = bytesof(data, size);
  checklist(text);
  checkrules(text);
  if (size == 0 || size > 64) return 0;
  std::string repeated;
  while (repeated.size() < 100 * 1024) repeated += text;
  checklist(repeated);
  return 0;
}

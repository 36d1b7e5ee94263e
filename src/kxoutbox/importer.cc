#include "kxoutbox/importer.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/shown.h"
#include "core/textmode.h"
#include "stdmsg/addrlist.h"
#include "stdmsg/msgstream.h"

namespace kx {

namespace {

// Whether line starts with name (lower case), in ASCII letters of any case:
// field names are ASCII, and the C library's caseless compare follows the
// locale.
bool startsfolded(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

// The Message-ID field's value in a header block of LF-ended lines, without
// its blanks; empty when there is none.
std::string messageid(std::string_view fields) {
  constexpr std::string_view name = "message-id:";
  for (std::size_t at = 0; at < fields.size();) {
    std::size_t end = fields.find('\n', at);
    if (end == std::string_view::npos) end = fields.size();
    std::string_view line = fields.substr(at, end - at);
    if (startsfolded(line, name)) {
      line.remove_prefix(name.size());
      std::size_t first = line.find_first_not_of(" \t");
      std::size_t last = line.find_last_not_of(" \t\r");
      return first == std::string_view::npos ? std::string() : std::string(line.substr(first, last - first + 1));
    }
    at = end + 1;
  }
  return {};
}

// The fields mail programs add to the copies they keep in an mbox (read
// and answered flags, IMAP ids, a line count): the mbox's bookkeeping, not
// the message's, and false or meaningless once it is queued. kxsendmail
// keeps them; a message handed to it never has them.
constexpr std::string_view mboxfields[] = {
    "status:", "x-status:", "x-keywords:", "x-uid:", "x-imap:", "x-imapbase:", "lines:"};

// Whether line, the first line of a field, names one of mboxfields (blanks
// before the colon allowed, as the field reader allows them).
bool mboxfield(std::string_view line) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view name = line.substr(0, colon);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  return std::ranges::any_of(mboxfields, [name](std::string_view known) {
    return name.size() + 1 == known.size() && startsfolded(name, known.substr(0, name.size()));
  });
}

// fields, LF-ended lines, without the fields of mboxfields and their
// continuation lines.
std::string withoutmboxfields(std::string_view fields) {
  std::string kept;
  kept.reserve(fields.size());
  bool dropping = false;
  for (std::size_t at = 0; at < fields.size();) {
    std::size_t end = fields.find('\n', at);
    end = end == std::string_view::npos ? fields.size() : end + 1;
    std::string_view line = fields.substr(at, end - at);
    bool continues = line.front() == ' ' || line.front() == '\t';
    if (!continues) dropping = mboxfield(line);
    if (!dropping) kept += line;
    at = end;
  }
  return kept;
}

// The addresses of an address field's value, each escaped, after lead; an
// absent or empty field adds nothing.
void appendaddresses(std::string& line, std::string_view lead, const std::optional<std::string>& value) {
  if (!value || value->empty()) return;
  line += lead;
  bool first = true;
  for (const listedmailbox& box : parseaddresses(*value).mailboxes) {
    if (!first) line += ", ";
    appendshown(line, box.addr);
    first = false;
  }
}

// What a dry run tells of a message it would file: who sends it, every
// address it goes to, by field, and its subject, escaped. A mail that a
// quoting slip or a crafted text turned into a message of its own shows
// here before a real run queues it. The subject comes last: whatever it
// says, it is read as the subject.
std::string wouldfile(const msginfo& info) {
  std::string line = "would file: from ";
  appendshown(line, info.fromaddr);
  appendaddresses(line, "; to ", info.toaddr);
  appendaddresses(line, "; cc ", info.cc);
  appendaddresses(line, "; bcc ", info.bcc);
  line += "; subject ";
  appendshown(line, valueor(info.subject));
  return line;
}

// One message of an mbox as a message source: its pieces, the rest of the
// last one handed out kept until it is consumed.
class mboxsource : public messagesource {
 public:
  explicit mboxsource(mboxreader& mbox) : mbox_(mbox) {}

  status fill(std::string_view* block) override {
    status s = pending_.empty() ? mbox_.piece(&pending_) : status();
    *block = pending_;
    return s;
  }
  void consume(std::size_t n) override { pending_.remove_prefix(n); }
  status pushrest(bodysink& body) override {
    for (std::string_view block;;) {
      status s = fill(&block);
      if (s.ok()) s = body.feed(block);
      if (!s.ok() || block.empty()) return s;
      consume(block.size());
    }
  }

 private:
  mboxreader& mbox_;
  std::string_view pending_;
};

// Skips what is left of the message.
status skipbody(mboxreader& mbox) {
  for (;;) {
    std::string_view piece;
    status s = mbox.piece(&piece);
    if (!s.ok() || piece.empty()) return s;
  }
}

}  // namespace

importer::importer(filing& run, const stdoptions& options, bool dryrun, stopsource& stop, hooks told)
    : run_(run), options_(options), dryrun_(dryrun), stop_(stop), told_(std::move(told)) {}

status importer::takeinput(file& input, const std::string& name) {
  crlfreader in(input, stop_, crlfreader::defaultblocksize, name);
  mboxreader mbox(in);
  for (std::size_t number = 1;; ++number) {
    bool more = false;
    status s = mbox.nextmessage(&more);
    if (s.ok() && !more) return {};
    if (s.ok()) s = takemessage(mbox, shown(name) + ": message " + std::to_string(number));
    if (in.readfailed()) return s.as(status::kind::ioerror).also("nothing was filed");
    if (s.what() == status::kind::refused) {
      s = status::refuse(name + ": message " + std::to_string(number) + ": " + s.line());
      if (!dryrun_) return s;
      ++refused_;
      if (told_.refused) told_.refused(s);
    } else if (!s.ok()) {
      return s;
    }
    ++count_;
    if (told_.done) told_.done(count_);
  }
}

status importer::takemessage(mboxreader& mbox, const std::string& where) {
  mboxsource in(mbox);
  headerblock head;
  msginfo info;
  std::vector<std::string> recipients;
  status s = readhead(in, head);
  if (s.ok()) s = takestdheader(withoutmboxfields(head.fields()), options_, info, &recipients);
  if (!s.ok()) {
    std::string id = messageid(head.fields());
    if (s.what() != status::kind::refused || id.empty()) return s;
    return status::refuse("Message-ID " + shown(id) + ": " + s.line());
  }
  if (dryrun_) {
    if (told_.wouldfile) told_.wouldfile(where + ": " + wouldfile(info));
    return skipbody(mbox);
  }
  filing::draft d = 0;
  s = run_.begin(std::move(info), {.blankline = true}, &d);
  if (s.ok()) s = writemessage(in, head, run_.input(d));
  if (s.ok()) s = run_.end(d);
  return s;
}

}  // namespace kx

#include "importer.h"

#include <strings.h>

#include <string_view>
#include <utility>
#include <vector>

#include "msgstream.h"
#include "textmode.h"

namespace {

// The Message-ID field's value in a header block of LF-ended lines, without
// its blanks; empty when there is none.
std::string messageid(std::string_view fields) {
  constexpr std::string_view name = "message-id:";
  for (std::size_t at = 0; at < fields.size();) {
    std::size_t end = fields.find('\n', at);
    if (end == std::string_view::npos) end = fields.size();
    std::string_view line = fields.substr(at, end - at);
    if (line.size() >= name.size() && ::strncasecmp(line.data(), name.data(), name.size()) == 0) {
      line.remove_prefix(name.size());
      std::size_t first = line.find_first_not_of(" \t");
      std::size_t last = line.find_last_not_of(" \t\r");
      return first == std::string_view::npos ? std::string() : std::string(line.substr(first, last - first + 1));
    }
    at = end + 1;
  }
  return {};
}

// Reads the header block from the message's pieces; *rest gets the part of
// the last piece that is body (valid until the next piece is asked for).
status readhead(mboxreader& mbox, headerblock& head, std::string_view* rest) {
  *rest = {};
  while (!head.ended()) {
    std::string_view piece;
    status s = mbox.piece(&piece);
    if (!s.ok()) return s;
    if (piece.empty()) {
      head.finish();
      break;
    }
    std::size_t taken = 0;
    s = head.feed(piece, &taken);
    if (!s.ok()) return s;
    *rest = piece.substr(taken);
  }
  return {};
}

// The body: what came after the header block in its piece, then the
// message's other pieces.
status writebody(mboxreader& mbox, const headerblock& head, std::string_view rest, outfile& out, msginfo& info) {
  bodycopy body(out, false);
  status s = body.feed(head.bodystart(), &info.size);
  if (s.ok()) s = body.feed(rest, &info.size);
  while (s.ok()) {
    std::string_view piece;
    s = mbox.piece(&piece);
    if (!s.ok() || piece.empty()) break;
    s = body.feed(piece, &info.size);
  }
  return s;
}

// Skips what is left of the message.
status skipbody(mboxreader& mbox) {
  for (;;) {
    std::string_view piece;
    status s = mbox.piece(&piece);
    if (!s.ok() || piece.empty()) return s;
  }
}

}  // namespace

importer::importer(filing& run, const stdoptions& options, bool dryrun, interrupts& signals,
                   std::function<void(std::size_t)> done)
    : run_(run), options_(options), dryrun_(dryrun), signals_(signals), done_(std::move(done)) {}

status importer::takeinput(int fd, const std::string& name) {
  crlfreader in(fd, signals_);
  mboxreader mbox(in);
  for (std::size_t number = 1;; ++number) {
    bool more = false;
    status s = mbox.nextmessage(&more);
    if (!s.ok()) return s;
    if (!more) return {};
    s = takemessage(mbox);
    if (!s.ok()) {
      if (s.what() != status::kind::refused) return s;
      return status::refuse(name + ": message " + std::to_string(number) + ": " + s.line());
    }
    ++count_;
    if (done_) done_(count_);
  }
}

status importer::takemessage(mboxreader& mbox) {
  headerblock head;
  std::string_view rest;
  msginfo info;
  std::vector<std::string> recipients;
  status s = readhead(mbox, head, &rest);
  if (s.ok()) s = takestdheader(head.fields(), options_, info, &recipients);
  if (!s.ok()) {
    std::string id = messageid(head.fields());
    if (s.what() != status::kind::refused || id.empty()) return s;
    return status::refuse("Message-ID " + id + ": " + s.line());
  }
  if (dryrun_) return skipbody(mbox);
  s = run_.create(info);
  if (s.ok()) s = writehead(run_.message(), info);
  if (s.ok()) s = writebody(mbox, head, rest, run_.message(), info);
  if (s.ok()) s = run_.put(info);
  return s;
}

#include "importer.h"

#include <string_view>
#include <utility>
#include <vector>

#include "msgstream.h"
#include "shown.h"
#include "textmode.h"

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
  status copyrest(bodycopy& body, std::int64_t* size) override {
    for (std::string_view block;;) {
      status s = fill(&block);
      if (s.ok()) s = body.feed(block, size);
      if (!s.ok()) return s;
      if (block.empty()) return body.finish(size);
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

importer::importer(filing& run, const stdoptions& options, bool dryrun, interrupts& signals, hooks told)
    : run_(run), options_(options), dryrun_(dryrun), signals_(signals), told_(std::move(told)) {}

status importer::takeinput(file& input, const std::string& name) {
  crlfreader in(input, signals_, crlfreader::defaultblocksize, name);
  mboxreader mbox(in);
  for (std::size_t number = 1;; ++number) {
    bool more = false;
    status s = mbox.nextmessage(&more);
    if (s.ok() && !more) return {};
    if (s.ok()) s = takemessage(mbox);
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

status importer::takemessage(mboxreader& mbox) {
  mboxsource in(mbox);
  headerblock head;
  msginfo info;
  std::vector<std::string> recipients;
  status s = readhead(in, head);
  if (s.ok()) s = takestdheader(head.fields(), options_, info, &recipients);
  if (!s.ok()) {
    std::string id = messageid(head.fields());
    if (s.what() != status::kind::refused || id.empty()) return s;
    return status::refuse("Message-ID " + shown(id) + ": " + s.line());
  }
  if (dryrun_) return skipbody(mbox);
  s = run_.create(info);
  if (s.ok()) s = writemessage(in, head, false, run_.message(), info);
  if (s.ok()) run_.done(info);
  return s;
}

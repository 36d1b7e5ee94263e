#include "core/filing.h"

#include <cstdint>
#include <utility>

#include "core/bag.h"
#include "core/ini.h"

namespace kx {

// One message of the transaction: its fields, its file and the body on its
// way there. The body counts its characters itself; the header block's
// count goes into info.size when it is written.
struct filing::message final : bodysink {
  message(msginfo fields, const form& how) : info(std::move(fields)), how(how), body(file, how.dotends) {}

  status feed(std::string_view text) override {
    status s = head();
    return s.ok() ? body.feed(text) : s;
  }
  status feedraw(std::string_view raw) override {
    status s = head();
    return s.ok() ? body.feedraw(raw) : s;
  }
  bool ended() const override { return body.ended(); }

  // The header block, once, before the first block of input.
  status head() {
    if (headed) return {};
    headed = true;
    status s = writeheader(file, info);
    if (!s.ok() || !how.blankline) return s;
    std::int64_t count = 0;
    s = fprintfold(file, "\n", &count);
    info.size += count;
    return s;
  }

  msginfo info;
  form how;
  outfile file;
  bodycopy body;
  bool headed = false;
  bool whole = false;  // end()ed
};

filing::filing(env& system, stopsource& stop) : stop_(stop), dir_(system) {}

filing::~filing() {
  if (state_ != state::open || messages_.empty()) return;
  status ignored = status::fail("");
  removefiles(&ignored);
}

// The index is checked (and made) here either way, so that a run that
// cannot file fails before it reads its input. Where an open file can keep
// the mail client out of it, it is let go until the commit: reading a long
// input must not lock the client out of its own index.
//
// An index replaced again and again while it is opened is a failure to
// try again (openbag), not an outbox that cannot take the files.
status filing::open(const std::string& accountpath) {
  status s = dir_.open(accountpath, status::kind::nooutbox);
  if (s.ok()) s = openbag(dir_, &bag_, status::kind::nooutbox);
  if (s.ok() && dir_.system().openfilesexclude()) s = closebag(bag_, status::kind::nooutbox);
  return s;
}

status filing::begin(msginfo info, const form& how, draft* d) {
  status s = putaside();
  if (!s.ok()) return s;
  auto m = std::make_unique<message>(std::move(info), how);
  s = createmessage(dir_, m->info, &m->file);
  // Made but not set up (its mode): still this run's to take back.
  if (m->file.isopen()) {
    *d = messages_.size();
    messages_.push_back(std::move(m));
  }
  return s;
}

msginfo& filing::info(draft d) { return messages_[d]->info; }

status filing::feed(draft d, std::string_view text) { return messages_[d]->feed(text); }

status filing::feedraw(draft d, std::string_view raw) { return messages_[d]->feedraw(raw); }

status filing::feedrest(draft d, crlfreader& in) { return pushbody(in, *messages_[d]); }

bodysink& filing::input(draft d) { return *messages_[d]; }

status filing::end(draft d) {
  message& m = *messages_[d];
  status s = m.head();
  if (s.ok()) s = m.body.finish();
  if (!s.ok()) return s;
  m.info.size += m.body.size();
  m.whole = true;
  env& system = dir_.system();
  records_ += bagrecord(system.localtime(system.now().sec), m.info);
  names_.push_back(m.info.msgname);
  ++count_;
  return {};
}

// A batch's earlier messages, written whole, leave their descriptors to the
// next one: the disk starts on them meanwhile, and commit() syncs them.
status filing::putaside() {
  for (const std::unique_ptr<message>& m : messages_) {
    if (!m->whole || !m->file.isopen()) continue;
    status s = m->file.flush();
    if (s.ok()) m->file.startwriteback();
    if (s.ok()) s = m->file.close();
    if (!s.ok()) return s;
  }
  return {};
}

// In the order the messages ended; one still open is synced through its
// own descriptor.
status filing::syncall(const progress& progress) {
  const std::size_t total = count_;
  std::size_t n = 0;
  for (const std::unique_ptr<message>& m : messages_) {
    if (!m->whole) continue;
    outfile& written = m->file;
    if (!written.isopen()) {
      std::unique_ptr<file> opened;
      syserror err = dir_.files().open(m->info.msgname, openmode::read, &opened);
      if (err != 0) return fileerror("open", dir_.pathof(m->info.msgname), err);
      written.attach(std::move(opened), dir_.pathof(m->info.msgname));
    }
    status s = written.sync();
    if (s.ok()) s = written.close();
    if (!s.ok()) return s;
    if (progress) progress(++n, total);
  }
  return {};
}

status filing::commit(const progress& progress, const underlock& underlock) {
  if (names_.empty()) {  // an import of nothing: the index stays as it is
    state_ = state::committed;
    return {};
  }
  status s = syncall(progress);
  if (s.ok()) s = dir_.sync();
  if (s.ok()) s = stillwanted();
  if (s.ok() && !bag_.isopen()) s = openbag(dir_, &bag_, status::kind::failed);
  if (s.ok()) s = appendrecords(bag_, dir_, records_, names_, stop_, underlock);
  if (s.ok()) state_ = state::committed;
  if (s.what() == status::kind::recordkept) state_ = state::recordkept;
  return s;
}

// The syncs before the records may take long; a stop that came meanwhile
// still stops the run before them.
status filing::stillwanted() { return stop_.requested() ? status::interruptedby(stop_.what()) : status(); }

status filing::close(const status& outcome) {
  if (!outcome.ok()) return abandon(outcome);
  removeunended();
  return finish();
}

status filing::abandon(const status& why) {
  if (state_ == state::recordkept || why.what() == status::kind::recordkept) {
    state_ = state::recordkept;
    if (messages_.empty()) return why;
    return why.also(std::string(messages_.size() == 1
                                    ? "the message file [" + dir_.pathof(messages_[0]->info.msgname) + "] was"
                                    : "the message files were") +
                    " kept so that no record names a missing file: check the outbox before trying again");
  }
  status s = why;
  removefiles(&s);
  state_ = state::abandoned;
  return s;
}

void filing::removefiles(status* why) {
  for (const std::unique_ptr<message>& m : messages_) m->file.discard();
  for (const std::unique_ptr<message>& m : messages_) {
    status removed = dir_.remove(m->info.msgname);
    if (!removed.ok()) *why = why->also(removed.line());
  }
}

// A message begun but never ended is no part of what was filed.
void filing::removeunended() {
  for (const std::unique_ptr<message>& m : messages_) {
    if (m->whole) continue;
    m->file.discard();
    (void)dir_.remove(m->info.msgname);
  }
}

status filing::finish() {
  status s = bag_.isopen() ? bag_.close() : status();
  flagfolder(dir_);
  return s;
}

}  // namespace kx

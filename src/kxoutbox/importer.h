// The batch import of kxoutbox: mboxes, or single standard messages, filed
// into one outbox with one commit. Each message is read by the rules of
// `kxsendmail -t -i` (stdmessage.h: recipients from To, Cc and Bcc, a lone
// dot is data) and written by the filing core exactly as one such run would
// write it, less the fields mail programs add to mbox copies (Status,
// X-Status, X-Keywords, X-UID, X-IMAP, X-IMAPbase, Lines); the batch then
// makes every file durable and appends all records in one write
// (filing::commit). A message that cannot be filed stops the import before
// anything is appended, and the caller abandons the batch; a dry run
// reports each such message, lists each one it would file, and goes on to
// the end.
#ifndef KXPOST_KXOUTBOX_IMPORTER_H_
#define KXPOST_KXOUTBOX_IMPORTER_H_

#include <cstddef>
#include <functional>
#include <string>

#include "core/filing.h"
#include "core/status.h"
#include "core/stop.h"
#include "kxoutbox/mbox.h"
#include "stdmsg/stdmessage.h"

namespace kx {

class importer {
 public:
  // What a caller is told as the import goes: done after each message
  // read, with the count so far; refused, in a dry run, with each message
  // that would be refused, as the failure that would have stopped a run;
  // wouldfile, in a dry run, with a line for each message that would be
  // filed: where it is, its sender, every To, Cc and Bcc address and its
  // subject, escaped.
  struct hooks {
    std::function<void(std::size_t)> done;
    std::function<void(const status&)> refused;
    std::function<void(const std::string&)> wouldfile;
  };

  // Messages go into run, which is open; options as for kxsendmail -t. With
  // dryrun, every message is read and checked and none is filed.
  importer(filing& run, const stdoptions& options, bool dryrun, stopsource& stop, hooks told = {});

  // Takes every message of input, which errors call name. A message that
  // cannot be filed is refused (status::kind::refused), named by the input,
  // its number in it and, when it has one, its Message-ID; a dry run
  // reports it and goes on. A failed read of the input is
  // status::kind::ioerror.
  status takeinput(file& input, const std::string& name);

  // The messages taken so far; in a dry run, read so far.
  std::size_t count() const { return count_; }
  // In a dry run, the messages that would be refused.
  std::size_t refused() const { return refused_; }

 private:
  // where: the input's name and the message's number in it.
  status takemessage(mboxreader& mbox, const std::string& where);

  filing& run_;
  const stdoptions& options_;
  bool dryrun_;
  stopsource& stop_;
  hooks told_;
  std::size_t count_ = 0;
  std::size_t refused_ = 0;
};

}  // namespace kx

#endif  // KXPOST_KXOUTBOX_IMPORTER_H_

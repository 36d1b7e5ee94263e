// The batch import of kxoutbox: mboxes, or single standard messages, filed
// into one outbox with one commit. Each message is read by the rules of
// `kxsendmail -t -i` (stdmessage.h: recipients from To, Cc and Bcc, a lone
// dot is data) and written by the filing core exactly as one such run would
// write it; the batch then makes every file durable and appends all records
// in one write (filing::commitall). A message that cannot be filed stops the
// import before anything is appended, and the caller abandons the batch.
#ifndef KXPOST_KXOUTBOX_IMPORTER_H_
#define KXPOST_KXOUTBOX_IMPORTER_H_

#include <cstddef>
#include <functional>
#include <string>

#include "filing.h"
#include "interrupts.h"
#include "mbox.h"
#include "status.h"
#include "stdmessage.h"

class importer {
 public:
  // Messages go into run, which is open; options as for kxsendmail -t. With
  // dryrun, every message is read and checked and none is filed. done, when
  // given, is called after each message with the count so far.
  importer(filing& run, const stdoptions& options, bool dryrun, interrupts& signals,
           std::function<void(std::size_t)> done = {});

  // Takes every message of input, which errors call name.
  // Failures name the input, the message's number in it and, when it has
  // one, its Message-ID.
  status takeinput(file& input, const std::string& name);

  // The messages taken so far.
  std::size_t count() const { return count_; }

 private:
  status takemessage(mboxreader& mbox);

  filing& run_;
  const stdoptions& options_;
  bool dryrun_;
  interrupts& signals_;
  std::function<void(std::size_t)> done_;
  std::size_t count_ = 0;
};

#endif  // KXPOST_KXOUTBOX_IMPORTER_H_

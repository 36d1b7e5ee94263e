// The queue as people read it: one line per record of FOLDER.BAG, in file
// order, for kxoutbox list and kxsendmail -bp alike:
//
//   ! 2026-12-12 16:40:18     1K  SZ4Q7W2K  Bob Tamber <bob@x.org>  Lunch?
//
// a mark ("!" when the message file is missing, else a space), the date
// and time with the full year (the fields as they stand when they do not
// read as a date and a time), the size field, the file name, the recipient
// as shown (with the address when that differs, textline.h) and the
// subject; control characters escaped (shown.h). Records of the mail
// client's own are listed as they stand.
#ifndef KXPOST_CORE_QUEUE_H_
#define KXPOST_CORE_QUEUE_H_

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/bag.h"
#include "core/file.h"
#include "core/outboxdir.h"
#include "core/status.h"

namespace kx {

// Opens the account's outbox and its index for reading; *missing, with bag
// left closed, when the outbox has no index yet. Fails as
// status::kind::noinput, or as failed when the index was replaced again
// and again while it was opened (openbagtoread).
status openqueue(const std::string& account, outboxdir* dir, outfile* bag, bool* missing);

// The parts of a line after its mark, in their order: the date and time,
// the size, the file name, the recipient and the subject. textline.h reads
// a record's fields into them.
enum queuedpart : std::size_t { queuedwhen, queuedsize, queuedfile, queuedshown, queuedsubject, queuedparts };

// One part as it is to be written, and the columns it takes.
struct queuedtext {
  std::string_view text;
  std::size_t width = 0;
};

// Sets line to the line of parts, its LF included, laid out as above: the
// size padded on the left to 6 columns, the file name on the right to 8.
void queuedline(std::string& line, bool present, const std::array<queuedtext, queuedparts>& parts);

// The columns a line of parts of these widths takes, its LF left out.
std::size_t queuedcolumns(const std::array<std::size_t, queuedparts>& widths);

// The columns part takes however short it is (it is padded to them).
std::size_t queuedleast(queuedpart part);

// Reads every record of bag, the outbox's index open for reading, and calls
// each for the ones that can be listed, with whether their message file is
// in the outbox, until one fails. A record whose fields cannot be told
// apart (not eleven of them) is handed to unlisted instead, with the
// reader's limit for faultsinwords, and reading goes on.
status eachqueued(const outboxdir& dir, const outfile& bag,
                  const std::function<status(const bagentry& entry, bool present)>& each,
                  const std::function<void(const bagentry& entry, std::size_t limit)>& unlisted);

}  // namespace kx

#endif  // KXPOST_CORE_QUEUE_H_

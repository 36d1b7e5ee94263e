// FOLDER.BAG, the outbox's index: one record per filed message, appended,
// never read back. A record is eleven fields, each ended by the byte 0xDE
// (shown here as |), and then CR LF:
//
//   3|0|YY-MM-DD|hh:mm:ss|subject|toaddr|shown|fromaddr|fromname|NK|SZxxxxxx|
//
// YY is the years since 1900 (2026 gives 126), MM is 1-12, and every number
// of the date and time has at least two digits. "shown" is toname when known,
// else toaddr. NK is the size in kilobytes, rounded half up, 0 written as 1.
// Text fields leave out CR, LF, NUL and 0xDE, which would break the record
// or shift its fields; an absent value is an empty field.
#ifndef KXPOST_FOLDER_BAG_H_
#define KXPOST_FOLDER_BAG_H_

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "file.h"
#include "interrupts.h"
#include "msginfo.h"
#include "outboxdir.h"
#include "status.h"

// Opens OUTBOX.FLD/FOLDER.BAG for appending, creating it when missing. Only
// a regular file with a single link is taken (see openregular). Fails with
// "cant open file [path]: reason".
status openbag(const outboxdir& dir, outfile* bag);

// Appends text to out without the bytes a field may not hold.
void putit(std::string& out, std::string_view text);

// The size field's number: size / 1024 rounded half up, at least 1.
std::int64_t kilobytes(std::int64_t size);

// The whole record for one message, filed at local time `when`.
std::string bagrecord(const std::tm& when, const msginfo& info);

// Takes the exclusive lock that every append, and every removal of a
// message file by a cleaner, is done under. fcntl locks, so that the lock
// also holds between hosts sharing the folder. The wait is bounded (about
// ten seconds) and ends early when a signal arrives.
status lockbag(outfile& bag, interrupts& signals);
void unlockbag(outfile& bag);

// Appends whole records to the index in one write under the lock, and makes
// them durable, so records of concurrent runs never mix. Under the lock it
// first checks that each message file the records name is still in the
// outbox (a cleaner removes only files no record names, under the same
// lock): a record never names a file that is gone.
//
// On failure the index is cut back to the length it had and synced again,
// so nothing of the records stays, even after a power cut. When the cut
// itself fails the records may stay: the failure is then of kind
// status::kind::recordkept, and the caller must keep the message files.
status appendrecords(outfile& bag, const outboxdir& dir, std::string_view records,
                     const std::vector<std::string>& names, interrupts& signals);

// Appends the record of one message, filed at local time `when`.
status fprintbag(outfile& bag, const outboxdir& dir, const std::tm& when, const msginfo& info, interrupts& signals);

#endif  // KXPOST_FOLDER_BAG_H_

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

#include "file.h"
#include "interrupts.h"
#include "msginfo.h"
#include "status.h"

// Opens OUTBOX.FLD/FOLDER.BAG for appending, creating it when missing.
// Fails with "cant open file [path]".
status openbag(const std::string& outboxpath, outfile* bag);

// Appends text to out without the bytes a field may not hold.
void putit(std::string& out, std::string_view text);

// The size field's number: size / 1024 rounded half up, at least 1.
std::int64_t kilobytes(std::int64_t size);

// The whole record for one message, filed at local time `when`.
std::string bagrecord(const std::tm& when, const msginfo& info);

// Appends the record to the index and makes it durable. The append is one
// write under an exclusive lock on the file, so records of concurrent runs
// never mix; the wait for the lock is bounded (about ten seconds) and ends
// early when a signal arrives. On any failure the index is cut back to the
// length it had, and nothing of the record stays.
status fprintbag(outfile& bag, const std::tm& when, const msginfo& info, interrupts& signals);

#endif  // KXPOST_FOLDER_BAG_H_

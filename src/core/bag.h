// FOLDER.BAG, the outbox's index: one record per filed message, appended
// by the filing runs and read back by kxoutbox. A record is eleven fields,
// each ended by the byte 0xDE (shown here as |), and then CR LF:
//
//   3|0|YY-MM-DD|hh:mm:ss|subject|toaddr|shown|fromaddr|fromname|NK|SZxxxxxx|
//
// YY is the years since 1900 (2026 gives 126), MM is 1-12, and every number
// of the date and time has at least two digits. "shown" is toname when known,
// else toaddr. NK is the size in kilobytes, rounded half up, 0 written as 1.
// Text fields leave out CR, LF, NUL and 0xDE, which would break the record
// or shift its fields; an absent value is an empty field. The mail client
// writes records of its own into the same file, with other values in the
// first two fields.
//
// The fields and their order are named once, in bagfield below; the writer
// and the reader both go by it.
#ifndef KXPOST_CORE_BAG_H_
#define KXPOST_CORE_BAG_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file.h"
#include "core/msginfo.h"
#include "core/outboxdir.h"
#include "core/status.h"
#include "core/stop.h"

namespace kx {

// The fields of a record, in their order.
enum bagfield : std::size_t {
  bagkind,      // "3" in the records filing runs write
  bagstate,     // "0" in the records filing runs write
  bagdate,      // YY-MM-DD
  bagtime,      // hh:mm:ss
  bagsubject,   //
  bagtoaddr,    // the recipient's address
  bagshown,     // the recipient as shown
  bagfromaddr,  // the sender's address
  bagfromname,  // the sender's name
  bagsize,      // NK
  bagfile,      // the message file's name
  bagfields,    // how many fields a record has
};

// The fields' names, as kxoutbox shows them.
constexpr std::array<std::string_view, bagfields> bagfieldnames = {
    "kind", "state", "date", "time", "subject", "toaddr", "shown", "fromaddr", "fromname", "size", "file"};

// Opens OUTBOX.FLD/FOLDER.BAG for appending (and reading, so that an append
// can see how the file ends), creating it when missing. Only
// a regular file with a single link is taken (see openregular). Fails with
// "cant open file [path]: reason", of the kind unopened: an outbox that
// cannot take the files (nooutbox), one a listing cannot read (noinput),
// or, for an index this run had open before, a failure to try again.
//
// An index found with no link left was replaced by a rewrite between the
// open and the look, and FOLDER.BAG is opened again, as lockcurrent does
// after the lock; when that keeps happening (a bounded number of times),
// the failure is of kind failed: try again later, never "has other links".
status openbag(const outboxdir& dir, outfile* bag, status::kind unopened = status::kind::nooutbox);

// Opens OUTBOX.FLD/FOLDER.BAG for reading only, through a descriptor of its
// own (the lock goes on the one openbag gives), taking it as openbag does,
// with the same kinds of failure. An outbox without an index is not a
// failure: *missing is then true, and bag stays closed.
status openbagtoread(const outboxdir& dir, outfile* bag, bool* missing, status::kind unopened = status::kind::nooutbox);

// Closes an index that holds nothing unwritten (only opened, or written
// and synced), so that only the close itself can fail, as the kind
// failure: letting go of an index just opened (nooutbox), or of a new one
// in place (ioerror).
status closebag(outfile& bag, status::kind failure);

// Appends text to out without the bytes a field may not hold.
void putit(std::string& out, std::string_view text);

// The size field's number: size / 1024 rounded half up, at least 1.
std::int64_t kilobytes(std::int64_t size);

// The whole record for one message, filed at local time `when`.
std::string bagrecord(const std::tm& when, const msginfo& info);

// Takes the exclusive lock that every append, and every removal of a
// message file by a cleaner, is done under. fcntl locks, so that the lock
// also holds between hosts sharing the folder. The wait is bounded (about
// ten seconds) and ends early when a stop comes.
status lockbag(outfile& bag, stopsource& stop);
void unlockbag(outfile& bag);

// lockbag, then a look at whether the file locked is still FOLDER.BAG:
// kxoutbox remove renames a new index over the old one under the lock, and
// what a run then appended to, or read from, the old file would be lost.
// A replaced index is opened again (created when it is gone, as openbag
// does) and locked again, a bounded number of times; then the failure is
// of kind failed, as every failure of this is.
status lockcurrent(outfile& bag, const outboxdir& dir, stopsource& stop);

// Appends whole records to the index in one write under the lock, and makes
// them durable, so records of concurrent runs never mix. Under the lock it
// first checks that each message file the records name is still in the
// outbox (a cleaner removes only files no record names, under the same
// lock): a record never names a file that is gone. When the index does not
// end a line (a writer crashed in the middle of a record), the line end it
// lacks is written first, so that the records start a line of their own.
//
// On failure the index is cut back to the length it had and synced again,
// so nothing of the records stays, even after a power cut. When the cut
// itself fails the records may stay: the failure is then of kind
// status::kind::recordkept, and the caller must keep the message files.
//
// underlock, when given, runs first once the lock is held; a failure there
// appends nothing and is returned.
status appendrecords(outfile& bag, const outboxdir& dir, std::string_view records,
                     const std::vector<std::string>& names, stopsource& stop,
                     const std::function<status()>& underlock = {});

// Appends the record of one message, filed at local time `when`.
status fprintbag(outfile& bag, const outboxdir& dir, const std::tm& when, const msginfo& info, stopsource& stop);

// --- Reading the index back ---------------------------------------------
//
// A record is read as the bytes up to and including a line feed, or up to
// the end of the file. Whatever is wrong with one is set in its faults, and
// reading goes on with the next one: a damaged record never hides the
// records after it. The reader holds one record (and the block read ahead)
// at a time, so its memory does not grow with the number of records; a
// record longer than its limit is passed over in blocks, not held.

// What can be wrong with a record, as bits.
enum bagfault : unsigned {
  bagtoolong = 1,     // longer than the reader's limit: bytes and fields not held
  bagfieldcount = 2,  // not eleven fields each ended by 0xDE, with nothing after
  bagnoend = 4,       // does not end with CR LF
  bagbaddate = 8,     // a date that does not read as YY-MM-DD (eleven fields only)
  bagbadtime = 16,    // a time that does not read as hh:mm:ss (eleven fields only)
};

// The faults in words, joined by "; ": "no CR LF at the end".
std::string faultsinwords(unsigned faults, std::size_t limit);

// One record as read back. Its views point into the reader and last until
// the reader is asked for the next one.
struct bagentry {
  std::int64_t number = 0;  // 1 for the first record of the file
  std::int64_t offset = 0;  // where its first byte lies in the file
  std::int64_t length = 0;  // its bytes, the line end included
  std::string_view bytes;   // all of them; empty when bagtoolong
  // The fields ended by 0xDE, in order: the first eleven of them. Fields a
  // record lacks are empty.
  std::array<std::string_view, bagfields> fields{};
  std::size_t terminated = 0;  // how many fields ended by 0xDE it has
  std::string_view rest;       // what follows its last 0xDE, line end left out
  unsigned faults = 0;
  std::tm when{};  // the date and time read, when dated()

  std::string_view field(bagfield f) const { return fields[f]; }
  bool whole() const { return faults == 0; }
  // Eleven terminated fields and nothing after: each field is the one its
  // place says, even when the line end is missing or the date is not one.
  bool fielded() const { return (faults & (bagtoolong | bagfieldcount)) == 0; }
  bool dated() const { return fielded() && (faults & (bagbaddate | bagbadtime)) == 0; }
  // Not "3" and "0" in the first two fields: a record the mail client wrote.
  bool foreign() const { return fields[bagkind] != "3" || fields[bagstate] != "0"; }
};

// Reads a record's date and time fields back into a broken-down local time
// (tm_year counting from 1900, as the field does); false when either does
// not read as the writer writes them.
bool readwhen(std::string_view date, std::string_view time, std::tm* when);

// Calls piece for every run of bytes between 0xDE, CR and LF in bytes: what
// a damaged record may use as a field, wherever it ended up.
void eachpiece(std::string_view bytes, const std::function<void(std::string_view)>& piece);

// Where reading starts: the offset of a record's first byte and the number
// that record gets.
struct bagplace {
  std::int64_t offset = 0;
  std::int64_t number = 1;
};

class bagreader {
 public:
  static constexpr std::size_t defaultlimit = std::size_t{16} << 20;
  static constexpr std::size_t blocksize = std::size_t{128} << 10;

  // Reads the index open as f (not owned; path names it in errors) from
  // `from` on, in reads of block bytes. Records longer than limit bytes are
  // bagtoolong.
  bagreader(file& f, std::string path, bagplace from = {}, std::size_t limit = defaultlimit,
            std::size_t block = blocksize);

  // Reads the next record into *entry; *got is false at the end of the file.
  // Fails with "cant read file [path]: reason".
  status next(bagentry* entry, bool* got);

  // Where a later reader picks up: just past the last line feed read, so
  // that a last record without one, which may be still being written, is
  // read again whole.
  bagplace resume() const { return lineend_; }

  std::size_t limit() const { return limit_; }

 private:
  status fill();
  void take(std::size_t end, bool atlf, bagentry* entry);

  file& file_;
  std::string path_;
  std::size_t limit_;
  std::size_t block_;
  std::int64_t readat_;  // where the next read starts in the file
  bool eof_ = false;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;     // where the record being read starts in buffer_
  std::size_t scan_ = 0;      // where the search for its line feed goes on
  std::size_t end_ = 0;       // the bytes read so far end here
  std::int64_t skipped_ = 0;  // bytes of an over-long record passed over
  bool skipping_ = false;
  bagplace next_;     // the record being read
  bagplace lineend_;  // just past the last line feed
};

}  // namespace kx

#endif  // KXPOST_CORE_BAG_H_

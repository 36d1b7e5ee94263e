// kxoutbox list's text view: a record's line for people to read (list.h),
// laid out as queue.h lays it out.
#ifndef KXPOST_KXOUTBOX_TEXTLINE_H_
#define KXPOST_KXOUTBOX_TEXTLINE_H_

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "bag.h"
#include "queue.h"

// Scratch strings kept between records, so that reading a field costs no
// allocation once they have grown.
struct readbuffers {
  std::string decoded;
  std::string latin1;
};

// Sets *text to field as people read it: its encoded words decoded (when
// decode, and the build decodes), then its bytes read by appendtext.
// Returns whether that differs from the field's Latin-1 reading.
bool readfield(std::string_view field, bool decode, std::string* text, readbuffers& scratch);

// The lines of one listing. On a terminal (columns not 0) the widest parts
// of a line too wide for it are cut, each to the same width, until it
// fits: a long recipient list gives way before a short subject does.
class textline {
 public:
  explicit textline(std::size_t columns) : columns_(columns) {}

  // Sets out to the record's line, its LF included.
  void line(std::string& out, const bagentry& entry, bool present);

 private:
  void readparts(const bagentry& entry);
  void read(std::size_t p, std::string_view field, bool decode);
  std::size_t widest() const;
  void fit(std::size_t most);

  std::size_t columns_;
  std::array<queuedtext, queuedparts> parts_{};
  std::array<bool, queuedparts> plain_{};       // the part is its field's bytes, written as they are
  bool allplain_ = true;                        // every part is
  std::array<std::string, queuedparts> texts_;  // a part's text, when it is not
  std::array<std::string, queuedparts> shown_;  // a part escaped or cut, as written
  std::string joined_;                          // the date and time, read or as they stand
  readbuffers scratch_;
};

#endif  // KXPOST_KXOUTBOX_TEXTLINE_H_

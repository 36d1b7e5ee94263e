// The queue's text view, for kxoutbox list and kxsendmail -bp: a record's
// line for people to read, laid out as queue.h lays it out.
#ifndef KXPOST_CORE_TEXTLINE_H_
#define KXPOST_CORE_TEXTLINE_H_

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

// Decodes a field's encoded words as words.h's decodewords does; the core
// leaves that to the front ends that link a decoder.
using worddecoder = bool (*)(std::string_view field, std::string* text);

// Sets *text to field as people read it: its encoded words decoded (when
// there is a decoder, and it decodes), then its bytes read by appendtext.
// Returns whether that differs from the field's Latin-1 reading.
bool readfield(std::string_view field, worddecoder decode, std::string* text, readbuffers& scratch);

// The lines of one listing. On a terminal (columns not 0) the widest parts
// of a line too wide for it are cut, each to the same width, until it
// fits: a long recipient list gives way before a short subject does.
class textline {
 public:
  // decode reads the recipient's and the subject's encoded words; null
  // shows them as they stand.
  textline(std::size_t columns, worddecoder decode) : columns_(columns), decode_(decode) {}

  // Sets out to the record's line, its LF included.
  void line(std::string& out, const bagentry& entry, bool present);

 private:
  void readparts(const bagentry& entry);
  void read(std::size_t p, std::string_view field, bool decode);
  std::size_t widest() const;
  void fit(std::size_t most);

  std::size_t columns_;
  worddecoder decode_;
  std::array<queuedtext, queuedparts> parts_{};
  std::array<bool, queuedparts> plain_{};       // the part is its field's bytes, written as they are
  bool allplain_ = true;                        // every part is
  std::array<std::string, queuedparts> texts_;  // a part's text, when it is not
  std::array<std::string, queuedparts> shown_;  // a part escaped or cut, as written
  std::string joined_;                          // the date and time, read or as they stand
  readbuffers scratch_;
};

#endif  // KXPOST_CORE_TEXTLINE_H_

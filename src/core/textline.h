// The queue's text view, for kxoutbox list and kxsendmail -bp: a record's
// line for people to read, laid out as queue.h lays it out.
#ifndef KXPOST_CORE_TEXTLINE_H_
#define KXPOST_CORE_TEXTLINE_H_

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/bag.h"
#include "core/queue.h"

namespace kx {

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

// The lines of one listing. The recipient is shown as the record shows it
// and, when that differs from the record's address, with the address after
// it ("Bob <bob@example.org>"): a name alone can claim to be any address.
//
// On a terminal (columns not 0) a line too wide for it gives way from its
// end: the subject first, then the recipient's name, the address last,
// each down to an ellipsis; the date and time, the size and the file name
// are never cut, so that the columns stay in line. A terminal narrower than
// even that gets each line cut at its end.
class textline {
 public:
  // decode reads the recipient's name and the subject's encoded words; null
  // shows them as they stand.
  textline(std::size_t columns, worddecoder decode) : columns_(columns), decode_(decode) {}

  // Sets out to the record's line, its LF included.
  void line(std::string& out, const bagentry& entry, bool present);

 private:
  // The pieces of a line, in the order they give way in after the subject.
  enum piece : std::size_t { when, size, file, name, addr, subject, pieces };

  void readpieces(const bagentry& entry);
  void read(piece p, std::string_view field, bool decode);
  void fit();
  void show(piece p, std::size_t most);
  void place();

  std::size_t columns_;
  worddecoder decode_;
  bool withaddr_ = false;  // the address is shown after the name
  std::array<queuedtext, pieces> pieces_{};
  std::array<bool, pieces> plain_{};       // the piece is its field's bytes, written as they are
  std::array<std::string, pieces> texts_;  // a piece's text, when it is not
  std::array<std::string, pieces> shown_;  // a piece escaped or cut, as written
  std::array<queuedtext, queuedparts> parts_{};
  std::string recipient_;  // the name and the address, as written
  std::string cut_;        // a line cut at its end
  std::string joined_;     // the date and time, read or as they stand
  readbuffers scratch_;
};

}  // namespace kx

#endif  // KXPOST_CORE_TEXTLINE_H_

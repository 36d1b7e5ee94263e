#include "core/textline.h"

#include <algorithm>

#include "core/shown.h"

namespace kx {

bool readfield(std::string_view field, worddecoder decode, std::string* text, readbuffers& scratch) {
  text->clear();
  if (decode == nullptr || field.find("=?") == std::string_view::npos || !decode(field, &scratch.decoded)) {
    return appendtext(*text, field);
  }
  appendtext(*text, scratch.decoded);
  scratch.latin1.clear();
  appendlatin1(scratch.latin1, field);
  return *text != scratch.latin1;
}

void textline::line(std::string& out, const bagentry& entry, bool present) {
  readpieces(entry);
  fit();
  place();
  queuedline(out, present, parts_);
  if (columns_ == 0) return;
  std::array<std::size_t, queuedparts> widths{};
  for (std::size_t p = 0; p < queuedparts; ++p) widths[p] = parts_[p].width;
  if (queuedcolumns(widths) <= columns_) return;
  // Narrower than the pieces that are never cut: the line is cut at its
  // end. It holds no control character by now, so nothing is escaped twice.
  out.pop_back();
  cut_.clear();
  appendescaped(cut_, out, columns_);
  out.swap(cut_);
  out += '\n';
}

void textline::readpieces(const bagentry& entry) {
  joined_.clear();
  if (entry.dated()) {
    appenddate(joined_, entry.when, ' ');  // digits, '-' and ':' only
    plain_[when] = true;
    pieces_[when] = {joined_, joined_.size()};
  } else {
    joined_ += entry.field(bagdate);
    joined_ += ' ';
    joined_ += entry.field(bagtime);
    read(when, joined_, false);
  }
  read(size, entry.field(bagsize), false);
  read(file, entry.field(bagfile), false);
  read(name, entry.field(bagshown), true);
  std::string_view address = entry.field(bagtoaddr);
  withaddr_ = !address.empty() && address != entry.field(bagshown);
  if (withaddr_) read(addr, address, false);
  else pieces_[addr] = {};
  read(subject, entry.field(bagsubject), true);
}

// Piece p is field's bytes when they can be written as they are, else its
// text, with the width it takes once escaped when lines are cut.
void textline::read(piece p, std::string_view field, bool decode) {
  plain_[p] = plaintext(field, decode);
  if (plain_[p]) {
    pieces_[p] = {field, field.size()};
    return;
  }
  readfield(field, decode ? decode_ : nullptr, &texts_[p], scratch_);
  pieces_[p] = {texts_[p], columns_ == 0 ? 0 : escapedwidth(texts_[p])};
}

// The subject, the name and the address give way in turn, each down to one
// column (the ellipsis), until the line fits; the rest is line()'s to cut.
void textline::fit() {
  std::array<std::size_t, pieces> most;
  most.fill(std::string::npos);
  if (columns_ != 0) {
    std::array<std::size_t, queuedparts> widths{pieces_[when].width, pieces_[size].width, pieces_[file].width,
                                                pieces_[name].width, pieces_[subject].width};
    if (withaddr_) widths[queuedshown] += pieces_[addr].width + (pieces_[name].text.empty() ? 2 : 3);
    std::size_t total = queuedcolumns(widths);
    std::size_t excess = total > columns_ ? total - columns_ : 0;
    for (piece p : {subject, name, addr}) {
      std::size_t width = pieces_[p].width;
      if (excess == 0 || width <= 1) continue;
      std::size_t cut = std::min(excess, width - 1);
      most[p] = width - cut;
      excess -= cut;
    }
  }
  for (std::size_t p = 0; p < pieces; ++p) {
    if (p != addr || withaddr_) show(static_cast<piece>(p), most[p]);
  }
}

// Escapes piece p when it needs it, and cuts it when wider than most.
void textline::show(piece p, std::size_t most) {
  if (plain_[p] && pieces_[p].width <= most) return;
  shown_[p].clear();
  std::size_t width = appendescaped(shown_[p], pieces_[p].text, most);
  pieces_[p] = {shown_[p], width};
}

// The pieces as the queue's parts: the name and the address make one.
void textline::place() {
  parts_[queuedwhen] = pieces_[when];
  parts_[queuedsize] = pieces_[size];
  parts_[queuedfile] = pieces_[file];
  parts_[queuedsubject] = pieces_[subject];
  if (!withaddr_) {
    parts_[queuedshown] = pieces_[name];
    return;
  }
  recipient_.assign(pieces_[name].text);
  if (!recipient_.empty()) recipient_ += ' ';
  recipient_ += '<';
  recipient_.append(pieces_[addr].text);
  recipient_ += '>';
  parts_[queuedshown] = {recipient_, pieces_[name].width + pieces_[addr].width +
                                         (recipient_.size() - pieces_[name].text.size() - pieces_[addr].text.size())};
}

}  // namespace kx

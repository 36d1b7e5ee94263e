#include "textline.h"

#include <algorithm>

#include "shown.h"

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
  readparts(entry);
  fit(columns_ == 0 ? std::string::npos : widest());
  queuedline(out, present, parts_);
}

void textline::readparts(const bagentry& entry) {
  allplain_ = true;
  joined_.clear();
  if (entry.dated()) {
    appenddate(joined_, entry.when, ' ');  // digits, '-' and ':' only
    plain_[queuedwhen] = true;
    parts_[queuedwhen] = {joined_, joined_.size()};
  } else {
    joined_ += entry.field(bagdate);
    joined_ += ' ';
    joined_ += entry.field(bagtime);
    read(queuedwhen, joined_, false);
  }
  read(queuedsize, entry.field(bagsize), false);
  read(queuedfile, entry.field(bagfile), false);
  read(queuedshown, entry.field(bagshown), true);
  read(queuedsubject, entry.field(bagsubject), true);
}

// Part p is field's bytes when they can be written as they are, else its
// text, with the width it takes once escaped when lines are cut.
void textline::read(std::size_t p, std::string_view field, bool decode) {
  plain_[p] = plaintext(field, decode);
  if (plain_[p]) {
    parts_[p] = {field, field.size()};
    return;
  }
  allplain_ = false;
  readfield(field, decode ? decode_ : nullptr, &texts_[p], scratch_);
  parts_[p] = {texts_[p], columns_ == 0 ? 0 : escapedwidth(texts_[p])};
}

// The most columns a part may take for the line to fit: npos when it fits
// whole, else the largest width that does it when every part wider than
// that is cut to it, and at least 1 however narrow the terminal. A part is
// never cut below the width it is padded to: that gains nothing.
std::size_t textline::widest() const {
  std::array<std::size_t, queuedparts> widths{};
  std::size_t high = 1;
  for (std::size_t p = 0; p < queuedparts; ++p) {
    widths[p] = parts_[p].width;
    high = std::max(high, widths[p]);
  }
  if (queuedcolumns(widths) <= columns_) return std::string::npos;
  auto fits = [&](std::size_t most) {
    std::array<std::size_t, queuedparts> cut{};
    for (std::size_t p = 0; p < queuedparts; ++p) {
      cut[p] = std::min(widths[p], std::max(most, queuedleast(queuedpart(p))));
    }
    return queuedcolumns(cut) <= columns_;
  };
  std::size_t low = 1;
  while (low < high) {
    std::size_t middle = low + (high - low + 1) / 2;
    if (fits(middle)) low = middle;
    else high = middle - 1;
  }
  return low;
}

// Escapes the parts that need it, and cuts those wider than most.
void textline::fit(std::size_t most) {
  if (allplain_ && most == std::string::npos) return;
  for (std::size_t p = 0; p < queuedparts; ++p) {
    std::size_t limit = std::max(most, queuedleast(queuedpart(p)));
    if (plain_[p] && parts_[p].width <= limit) continue;
    shown_[p].clear();
    std::size_t width = appendescaped(shown_[p], parts_[p].text, limit);
    parts_[p] = {shown_[p], width};
  }
}

/*
 * Separates a message's header block from its body while the bytes arrive in blocks of any size.
 * headerblock::feed walks one line at a time with a small state machine, and its members carry a
 * partial line and a pending CR from one call to the next. That lets a field, a body line or a CR
 * LF pair be split anywhere between blocks. readhead drives feed from a messagesource and consumes
 * only the bytes feed took. writemessage must come after readhead, since bodystart() and the
 * unconsumed bytes are only right once the block has ended.
 */
#include "stdmsg/msgstream.h"

namespace kx {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool isbreak(char c) { return c == '\n' || c == '\r'; }
bool isblank(char c) { return c == ' ' || c == '\t'; }
// RFC 5322's ftext: printable US-ASCII but the colon.
bool isnamechar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u >= 33 && u <= 126 && c != ':';
}

std::size_t nextbreak(std::string_view text, std::size_t from) { return text.find_first_of("\r\n", from); }

}  // namespace

status headerblock::feed(std::string_view text, std::size_t* taken) {
  std::size_t at = 0;
  // A CR that ended the last block owns this block's first byte only when that byte is a LF.
  if (aftercr_ && !text.empty()) {
    aftercr_ = false;
    if (text[0] == '\n') at = 1;
  }
  // The empty line ended with a CR at the end of the last block, so the block ends here, after the
  // LF skipped above if there was one.
  if (state_ == state::emptycr && !text.empty()) {
    ended_ = true;
    taken_ = at;
  }
  // npos means the current line began in an earlier block, so startbody must return its held bytes
  // as bodystart.
  linebegin_ = state_ == state::linestart ? at : npos;
  carried_ = line_.size();
  while (at < text.size() && !ended_) {
    switch (state_) {
      case state::linestart:
        linebegin_ = at;
        startline(text, &at);
        break;
      case state::name:
      case state::afterspace: takename(text, &at); break;
      case state::value: {
        status s = takevalue(text, &at);
        if (!s.ok()) return s;
        break;
      }
      case state::mboxline: skipline(text, &at); break;
      case state::emptycr: break;  // only ever the last state of a block
    }
  }
  *taken = ended_ ? taken_ : text.size();
  return {};
}

void headerblock::finish() {
  if (ended_) return;
  // A last value line with no line break still counts as a field and gets its LF.
  if (state_ == state::value) fields_ += line_ + '\n';
  if (state_ == state::name || state_ == state::afterspace) bodystart_ = line_;
  line_.clear();
  ended_ = true;
}

void headerblock::startline(std::string_view text, std::size_t* at) {
  char c = text[*at];
  if (isbreak(c)) {  // the empty line that ends the block
    endline(text, at);
    if (aftercr_) {
      state_ = state::emptycr;  // ended once the next byte shows whether a LF is the CR's
    } else {
      ended_ = true;
      taken_ = *at;
    }
  } else if (isblank(c) && infield_) {
    state_ = state::value;
  } else if (isnamechar(c)) {
    state_ = state::name;
  } else {
    // A colon, control or non-ASCII byte, or a blank with no field before it, makes this line the
    // body's first.
    startbody();
  }
}

void headerblock::takename(std::string_view text, std::size_t* at) {
  for (; *at < text.size(); ++*at) {
    char c = text[*at];
    if (c == ':') {
      state_ = state::value;
      return;
    }
    bool namechar = state_ == state::name && isnamechar(c);
    if ((!namechar && !isblank(c)) || line_.size() >= maxname) {
      startbody();
      return;
    }
    // The mbox separator is only recognised on the first line, once "From" is followed by a space.
    if (firstline_ && c == ' ' && line_ == "From") {
      state_ = state::mboxline;
      line_.clear();
      return;
    }
    if (!namechar) state_ = state::afterspace;
    line_ += c;
  }
}

status headerblock::takevalue(std::string_view text, std::size_t* at) {
  std::size_t brk = nextbreak(text, *at);
  std::size_t end = brk == npos ? text.size() : brk;
  line_.append(text.substr(*at, end - *at));
  *at = end;
  // The held part of the line counts too, so a value without a break cannot grow past the limit
  // across blocks.
  if (fields_.size() + line_.size() > maxsize) {
    return status::refuse("the header block is longer than 1 MiB; nothing was filed");
  }
  if (brk == npos) return {};
  fields_ += line_;
  fields_ += '\n';
  infield_ = true;
  endline(text, at);
  return {};
}

void headerblock::skipline(std::string_view text, std::size_t* at) {
  std::size_t brk = nextbreak(text, *at);
  *at = brk == npos ? text.size() : brk;
  if (brk != npos) endline(text, at);
}

void headerblock::endline(std::string_view text, std::size_t* at) {
  bool cr = text[*at] == '\r';
  ++*at;
  // At the end of a block it is not yet known whether a LF follows, so the next feed decides.
  if (cr && *at == text.size()) aftercr_ = true;
  else if (cr && text[*at] == '\n') ++*at;
  line_.clear();
  state_ = state::linestart;
  firstline_ = false;
}

void headerblock::startbody() {
  // For example, with "Hel" fed and then "lo world", bodystart_ is "Hel" and taken_ is 0, so the
  // body is "Hel" followed by "lo world".
  if (linebegin_ == npos) {
    bodystart_ = line_.substr(0, carried_);
    taken_ = 0;
  } else {
    taken_ = linebegin_;
  }
  line_.clear();
  ended_ = true;
}

status readersource::fill(std::string_view* block) {
  status s = in_.fill();
  *block = in_.data();
  return s;
}

status readhead(messagesource& in, headerblock& head) {
  while (!head.ended()) {
    std::string_view block;
    status s = in.fill(&block);
    if (!s.ok()) return s;
    if (block.empty()) {
      head.finish();
      break;
    }
    std::size_t taken = 0;
    s = head.feed(block, &taken);
    if (!s.ok()) return s;
    // Only the header's bytes are consumed, which leaves the rest of the block for pushrest.
    in.consume(taken);
  }
  return {};
}

status writemessage(messagesource& in, const headerblock& head, bodysink& message) {
  status s = message.feed(head.bodystart());
  return s.ok() ? in.pushrest(message) : s;
}

}  // namespace kx

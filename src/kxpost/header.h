// The input's header block. Only the To, Cc, Bcc and Subject lines are kept;
// every other line, the input's own From line included, is dropped, and the
// line that begins "X-mailer:" ends the block. Keywords match exactly: same
// case, colon included, nothing in front.
#ifndef KXPOST_KXPOST_HEADER_H_
#define KXPOST_KXPOST_HEADER_H_

#include <cstddef>
#include <string_view>

#include "core/msginfo.h"
#include "core/status.h"
#include "core/textmode.h"

namespace kx {

// Takes one whole header line (with its LF, unless it was the input's last
// line and had none) into info. Returns true when the line ends the block.
bool takeheader(std::string_view line, msginfo& info);

// A line's first keywordspan bytes decide its kind. When keepsline() says no
// for them, the rest of the line changes nothing and need not be kept.
constexpr std::size_t keywordspan = 9;
bool keepsline(std::string_view start);

// Reads header lines from in until the block ends or the input does; *ended
// tells which. Lines that are dropped are never held whole, so their length
// costs no memory.
status readheader(crlfreader& in, msginfo& info, bool* ended);

}  // namespace kx

#endif  // KXPOST_KXPOST_HEADER_H_

// FOLDER.INI, the outbox's settings file, carries a marker the mail client
// reads to learn that the folder changed: the character "1" and the byte
// 0xDE at offsets 37 and 38 of the first line. Marking is best effort: a
// missing or unwritable file is left as it is, and nothing is reported.
#ifndef KXPOST_CORE_INI_H_
#define KXPOST_CORE_INI_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "core/outboxdir.h"

namespace kx {

// The two bytes and where they go.
constexpr std::string_view marker = "1\xDE";
constexpr std::size_t markeroffset = 37;
// How much of the file's start holdsmarker() needs to see.
constexpr std::size_t markerlookahead = markeroffset + marker.size() + 1;

// Whether the marker may be written into a settings file that begins with
// `start`, its first markerlookahead bytes (all of it, when shorter). It may
// when both bytes land on characters of the first line, before its line
// break (LF or CR LF); or, in a file without any LF, when the file has at
// least 37 bytes (the marker then may extend it). Never over a line break
// or a later line.
bool holdsmarker(std::string_view start);

// Writes the marker into OUTBOX.FLD/FOLDER.INI when that file exists, is a
// regular file with a single link (a link planted there must not carry the
// marker into a file elsewhere) and holdsmarker() allows; the file is never
// created. Only the two marker bytes are written, so the rest of the file
// keeps its bytes exactly.
void flagfolder(const outboxdir& dir);

}  // namespace kx

#endif  // KXPOST_CORE_INI_H_

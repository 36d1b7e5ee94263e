#include "core/ini.h"

#include "core/file.h"

namespace kx {

bool holdsmarker(std::string_view start) {
  std::size_t lf = start.find('\n');
  if (lf == std::string_view::npos) {
    // Seeing all the lookahead bytes with no LF means a first line long enough.
    return start.size() >= markeroffset;
  }
  std::size_t linelength = (lf > 0 && start[lf - 1] == '\r') ? lf - 1 : lf;
  return linelength >= markeroffset + marker.size();
}

void flagfolder(const outboxdir& dir) {
  outfile ini;
  if (!openregular(dir, "FOLDER.INI", openmode::readwrite, false, &ini).ok()) return;
  char start[markerlookahead];
  std::size_t n = 0;
  if (ini.handle().readat(0, start, sizeof start, &n) == 0 && holdsmarker({start, n})) {
    // Best effort by design: a settings file that cannot take the marker
    // costs the client a rescan, not a message.
    (void)ini.handle().writeat(markeroffset, marker.data(), marker.size());
  }
}

}  // namespace kx

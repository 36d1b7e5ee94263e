#include "core/queue.h"

#include <cstring>

#include "core/outboxfiles.h"

namespace kx {

namespace {

// The layout, in one place for both kinds of line.
constexpr std::size_t sizecolumns = 6;  // padded on the left
constexpr std::size_t filecolumns = 8;  // padded on the right
constexpr std::string_view nomark = "  ";
constexpr std::string_view missingmark = "! ";
constexpr std::size_t spacesbefore[queuedparts] = {0, 1, 2, 2, 2};
constexpr std::size_t leastcolumns[queuedparts] = {0, sizecolumns, filecolumns, 0, 0};

std::size_t padding(std::size_t width, std::size_t least) { return width < least ? least - width : 0; }

}  // namespace

status openqueue(const std::string& account, outboxdir* dir, outfile* bag, bool* missing) {
  status s = dir->open(account, status::kind::noinput);
  // Replaced again and again while it was opened, the index fails as one
  // to try again later.
  if (s.ok()) s = openbagtoread(*dir, bag, missing, status::kind::noinput);
  return s;
}

// The line's length first, all of it spaces, then each part copied to its
// place: a listing writes a line per record, and appending piece by piece
// took three times the instructions.
void queuedline(std::string& line, bool present, const std::array<queuedtext, queuedparts>& parts) {
  std::array<std::size_t, queuedparts> pads{};
  std::size_t size = nomark.size() + 1;
  for (std::size_t p = 0; p < queuedparts; ++p) {
    pads[p] = padding(parts[p].width, leastcolumns[p]);
    size += spacesbefore[p] + pads[p] + parts[p].text.size();
  }
  line.assign(size, ' ');  // the separators and the padding
  char* at = line.data();
  std::string_view mark = present ? nomark : missingmark;
  std::memcpy(at, mark.data(), mark.size());
  at += mark.size();
  for (std::size_t p = 0; p < queuedparts; ++p) {
    at += spacesbefore[p] + (p == queuedsize ? pads[p] : 0);
    std::memcpy(at, parts[p].text.data(), parts[p].text.size());
    at += parts[p].text.size() + (p == queuedsize ? 0 : pads[p]);
  }
  *at = '\n';
}

std::size_t queuedcolumns(const std::array<std::size_t, queuedparts>& widths) {
  std::size_t columns = nomark.size();
  for (std::size_t p = 0; p < queuedparts; ++p) {
    columns += spacesbefore[p] + widths[p] + padding(widths[p], leastcolumns[p]);
  }
  return columns;
}

status eachqueued(const outboxdir& dir, const outfile& bag,
                  const std::function<status(const bagentry& entry, bool present)>& each,
                  const std::function<void(const bagentry& entry, std::size_t limit)>& unlisted) {
  // The index's length first, then the files: see messagefiles::holds.
  std::int64_t listedat = 0;
  status s = bag.length(&listedat);
  messagefiles files;
  if (s.ok()) s = files.read(dir);
  if (!s.ok()) return s;

  bagreader reader(bag.handle(), bag.path());
  bagentry entry;
  for (bool got = true;;) {
    s = reader.next(&entry, &got);
    if (!s.ok() || !got) return s;
    if (!entry.fielded()) {
      unlisted(entry, reader.limit());
      continue;
    }
    s = each(entry, files.holds(dir, entry.field(bagfile), entry.offset + entry.length, listedat));
    if (!s.ok()) return s;
  }
}

std::size_t queuedleast(queuedpart part) { return leastcolumns[part]; }

}  // namespace kx

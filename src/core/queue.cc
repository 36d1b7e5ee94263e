#include "queue.h"

#include "outboxfiles.h"
#include "shown.h"

namespace {

// Appends a field shown, padded with spaces to at least width columns.
void appendpadded(std::string& line, std::string_view field, std::size_t width, bool right) {
  std::size_t size = shownsize(field);
  std::size_t pad = size < width ? width - size : 0;
  if (right) line.append(pad, ' ');
  appendshown(line, field);
  if (!right) line.append(pad, ' ');
}

}  // namespace

status openqueue(const std::string& account, outboxdir* dir, outfile* bag, bool* missing) {
  status s = dir->open(account);
  if (s.ok()) s = openbagtoread(*dir, bag, missing);
  return s.as(status::kind::noinput);
}

void queuedline(std::string& line, const bagentry& entry, bool present) {
  line.clear();
  line += present ? "  " : "! ";
  if (entry.dated()) {
    appenddate(line, entry.when, ' ');
  } else {
    appendshown(line, entry.field(bagdate));
    line += ' ';
    appendshown(line, entry.field(bagtime));
  }
  line += ' ';
  appendpadded(line, entry.field(bagsize), 6, true);
  line += "  ";
  appendpadded(line, entry.field(bagfile), 8, false);
  line += "  ";
  appendshown(line, entry.field(bagshown));
  line += "  ";
  appendshown(line, entry.field(bagsubject));
  line += '\n';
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

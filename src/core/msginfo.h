// The values collected for one message, filled by the run in main, the
// header reader and the message writer, and read by the folder bookkeeping.
#ifndef KXPOST_CORE_MSGINFO_H_
#define KXPOST_CORE_MSGINFO_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

struct msginfo {
  // Copies of the command line's sender name and address.
  std::string fromname;
  std::string fromaddr;

  // Taken from the input's header lines; absent until a line sets them. Bytes
  // are kept as read, NUL and 8-bit bytes included, without the LF that
  // ended the line: the writer ends each header line itself.
  std::optional<std::string> toname;
  std::optional<std::string> toaddr;
  std::optional<std::string> cc;
  std::optional<std::string> bcc;
  std::optional<std::string> subject;

  // The value of the X-mailer line the tool writes, with its own line end.
  std::string mailer = "Tandu Korvex 1.1\r\n";

  // Header fields a front end carries over as they came (kxsendmail keeps
  // Date, Message-ID, the MIME fields and the like), each with its line
  // breaks: written after the X-mailer line and counted as body text is.
  std::string otherfields;

  // Whether a display name that holds a comma or another special character
  // is written quoted in the From and To lines, so that each still reads as
  // one mailbox. kxpost writes names exactly as it was given them.
  bool quotenames = false;

  // Characters written as message text, a line break counting 1. 64 bits so
  // that messages over 2 GiB are counted right.
  std::int64_t size = 0;

  // "SZ" and six characters from 0-9 and A-Z: the message file's name.
  std::string msgname;
};

// An absent value is written as an empty one.
inline std::string_view valueor(const std::optional<std::string>& value) {
  return value ? std::string_view(*value) : std::string_view();
}

}  // namespace kx

#endif  // KXPOST_CORE_MSGINFO_H_

// The exit statuses of sendmail and of mail tools that follow it, with the
// values <sysexits.h> gives them on BSD and Linux. Written out here because
// not every system's C library has that header (MinGW's has none), and
// callers rely on the numbers, not on the header.
#ifndef KXPOST_CORE_EXITCODES_H_
#define KXPOST_CORE_EXITCODES_H_

namespace kx {

namespace exitcode {

constexpr int ok = 0;
constexpr int usage = 64;      // EX_USAGE: the command line is wrong
constexpr int dataerr = 65;    // EX_DATAERR: the input cannot be used as it is
constexpr int noinput = 66;    // EX_NOINPUT: an input does not exist or cannot be read
constexpr int software = 70;   // EX_SOFTWARE: an internal error
constexpr int cantcreat = 73;  // EX_CANTCREAT: an output file cannot be made
constexpr int ioerr = 74;      // EX_IOERR: an input or output error
constexpr int tempfail = 75;   // EX_TEMPFAIL: try again later
constexpr int config = 78;     // EX_CONFIG: the configuration is wrong

}  // namespace exitcode

}  // namespace kx

#endif  // KXPOST_CORE_EXITCODES_H_

// What the fuzz targets share: failing loudly, input held in a real file
// descriptor, and the byte-by-byte line-break models the fast code is
// checked against.
#ifndef KXPOST_FUZZ_FUZZUTIL_H_
#define KXPOST_FUZZ_FUZZUTIL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"
#include "core/stop.h"
#include "core/textmode.h"
#include "env/interrupts.h"

namespace kx {

// Reports what on standard error and aborts, so that libFuzzer keeps the
// input, when ok is false.
void expect(bool ok, const char* what);

// Like expect for a step that returns a status. A step that failed because
// SIGINT, SIGTERM or SIGHUP came (fuzzsignals() holds them back and turns
// them into read failures, as in a real run) ends the fuzzing run cleanly
// instead: that is how Ctrl-C stops a target.
void expectok(const status& s, const char* what);

// The fuzz input as bytes.
std::string_view bytesof(const std::uint8_t* data, std::size_t size);

// An anonymous file holding bytes, positioned at its start. Aborts when one
// cannot be made: that is the machine's fault, not the input's.
int memoryfile(std::string_view bytes);

// A directory of this process's own, removed with its contents at exit.
const std::string& scratchpath();

// The whole content of the file at path.
std::string readall(const std::string& path);

// Cut lengths in [0, most] that depend only on state, for feeding code in
// blocks of many sizes.
std::size_t nextpiece(std::uint32_t& state, std::size_t most);

// The one interrupts object of the process; crlfreader needs one, and making
// it again and again would only churn the signal mask.
interrupts& fuzzsignals();
// A stop over it, for crlfreader.
stopsource& fuzzstop();

// Each CR LF pair becomes LF; every other byte stays.
std::string modeldecode(std::string_view text);
// Each LF becomes CR LF.
std::string modelencode(std::string_view text);
// Everything in reaches after what was consumed already, taken in pieces
// of sizes that depend on seed; checks that no block outgrows blocksize().
std::string readthrough(crlfreader& in, std::uint32_t seed);

// CR LF, lone CR and LF each become one LF.
std::string modelfold(std::string_view text);

// text cut after every LF; a last piece without one is a line too.
std::vector<std::string_view> splitlines(std::string_view text);

}  // namespace kx

#endif  // KXPOST_FUZZ_FUZZUTIL_H_

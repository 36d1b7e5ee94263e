// The FOLDER.INI marker. holdsmarker, which sees only the file's first
// bytes, must agree with a model that sees the whole file; flagfolder, on a
// real file, must write the marker exactly when holdsmarker allows it and
// change nothing else, and must never create the file. The input is the
// file's content.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "core/ini.h"
#include "env/posix/env_posix.h"
#include "fuzzutil.h"

using namespace kx;

namespace {

// The marker fits in the first line (its line break, LF or CR LF, not
// counted), or anywhere from offset 37 on in a file without a line break.
bool modelfits(std::string_view content) {
  std::size_t lf = content.find('\n');
  if (lf == std::string_view::npos) return content.size() >= 37;
  std::string_view line = content.substr(0, lf);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line.size() >= 39;
}

std::string withmarker(std::string content) {
  content.resize(std::max<std::size_t>(content.size(), 39));
  content[37] = '1';
  content[38] = '\xDE';
  return content;
}

void writeini(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  expect(out.good(), "write FOLDER.INI");
}

// The scratch directory as an account: its OUTBOX.FLD, opened once.
const outboxdir& scratchoutbox() {
  static const outboxdir* dir = [] {
    std::filesystem::create_directory(scratchpath() + "/OUTBOX.FLD");
    static posixenv system;
    auto* opened = new outboxdir(system);
    expectok(opened->open(scratchpath()), "open the scratch outbox");
    return opened;
  }();
  return *dir;
}

void checkflag(std::string_view content, bool fits) {
  const outboxdir& outbox = scratchoutbox();
  std::string path = outbox.pathof("FOLDER.INI");
  writeini(path, content);
  flagfolder(outbox);
  std::string want = fits ? withmarker(std::string(content)) : std::string(content);
  expect(readall(path) == want, "flagfolder changed other than the two marker bytes");
  std::filesystem::remove(path);
  flagfolder(outbox);
  expect(!std::filesystem::exists(path), "flagfolder created FOLDER.INI");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view content = bytesof(data, size);
  bool fits = holdsmarker(content.substr(0, markerlookahead));
  expect(fits == modelfits(content), "holdsmarker differs from the model");
  checkflag(content, fits);
  return 0;
}

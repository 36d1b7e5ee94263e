// The seam's contract on the Windows side, on real files under Wine.
#include <gtest/gtest.h>
#include <windows.h>

#include <list>
#include <string>

#include "env/windows/env_windows.h"
#include "process.h"
#include "seamcontract.h"

namespace kx {

namespace {

TEST(SeamContract, WindowsSide) {
  std::list<account> accounts;
  windowsenv system;
  seamside side;
  side.name = "windows";
  side.system = &system;
  side.freshoutbox = [&accounts] {
    std::wstring outbox = accounts.emplace_back().outbox;
    outbox.pop_back();  // the folder itself, without its final separator
    return narrowed(outbox);
  };
  // LockFileEx locks belong to the handle; Wine has no POSIX rename
  // semantics, the one way the side replaces a file.
  side.lockperprocess = false;
  side.renameanswer = cannotreplaceopen;
  side.removewaitsforclose = true;
  side.makefolder = [](const std::string& outbox, const std::string& name) {
    return CreateDirectoryW(widened(outbox + "\\" + name).c_str(), nullptr) != 0;
  };
  runseamcontract(side);
}

}  // namespace

}  // namespace kx

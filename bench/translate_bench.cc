// Throughput of the body's line-break translation, alone and as copybody
// runs it. Each benchmark walks a few MiB of one input kind in blocks of the
// reader's size, so the figures are bytes of input per second.
//
// fromcrlf works in place, so every step gets a fresh copy of each block; the
// "copy" benchmark measures that copy alone, to be subtracted by eye.
// foldcrlf is what a run does to each block of the body: decoding, folding
// and storing as CR LF in one pass.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/message.h"
#include "core/stop.h"
#include "core/textmode.h"
#include "env/interrupts.h"
#include "env/posix/env_posix.h"

using namespace kx;

namespace {

constexpr std::size_t inputsize = 8 * 1024 * 1024;

// A small deterministic generator: the inputs must not change between runs.
class lcg {
 public:
  std::uint32_t next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33);
  }

 private:
  std::uint64_t state_ = 42;
};

// Lines of about 70 characters, each ended by "\r\n" or "\n" at random.
std::string lines(const char* (*ending)(lcg&)) {
  static constexpr std::string_view words[] = {"the ",  "quick ", "brown ",  "fox ",    "jumps ",
                                               "over ", "lazy ",  "outbox ", "folder ", "message "};
  lcg random;
  std::string text;
  std::string line;
  while (text.size() < inputsize) {
    line.clear();
    while (line.size() < 66) line += words[random.next() % std::size(words)];
    text += line;
    text += ending(random);
  }
  return text;
}

// Three lines in four end in CR LF, as in a message pieced together from
// files written on different systems.
const char* mixedend(lcg& random) { return random.next() % 4 != 0 ? "\r\n" : "\n"; }
const char* lfend(lcg&) { return "\n"; }
const char* crlfend(lcg&) { return "\r\n"; }
const char* crend(lcg&) { return "\r"; }

struct inputkind {
  const char* name;
  std::function<std::string()> make;
};

std::vector<inputkind> inputkinds() {
  return {
      {"mixed", [] { return lines(mixedend); }},
      {"alllf", [] { return lines(lfend); }},
      {"allcrlf", [] { return lines(crlfend); }},
      {"lonecr", [] { return lines(crend); }},
      {"nobreak", [] { return std::string(inputsize, 'x'); }},
  };
}

std::size_t blocksize() {
  interrupts signals;
  signalstop stop(signals);
  std::unique_ptr<file> none = adoptdescriptor(-1, false);
  return crlfreader(*none, stop).blocksize();
}

// Runs step over text in reader-sized blocks, each first copied into work.
template <typename step>
void inblocks(const std::string& text, std::vector<char>& work, step each) {
  std::size_t size = work.size();
  for (std::size_t at = 0; at < text.size(); at += size) {
    std::size_t n = std::min(size, text.size() - at);
    std::memcpy(work.data(), text.data() + at, n);
    benchmark::DoNotOptimize(each(work.data(), n));
  }
}

template <typename step>
void runblocks(benchmark::State& state, const std::string& text, step each) {
  std::vector<char> work(blocksize());
  for (auto _ : state) {
    inblocks(text, work, each);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void copyonly(benchmark::State& state, const std::string& text) {
  runblocks(state, text, [](char*, std::size_t n) { return n; });
}

void fromcrlfonly(benchmark::State& state, const std::string& text) { runblocks(state, text, fromcrlf); }

// Folding, which also stores each line break as CR LF.
void foldonly(benchmark::State& state, const std::string& text) {
  folder f;
  std::int64_t count = 0;
  std::vector<char> stored(2 * blocksize());
  runblocks(state, text,
            [&f, &count, &stored](char* block, std::size_t n) { return f.fold(block, n, stored.data(), &count); });
}

void tocrlfonly(benchmark::State& state, const std::string& text) {
  std::vector<char> stored(2 * blocksize());
  runblocks(state, text, [&stored](char* block, std::size_t n) { return tocrlf(block, n, stored.data()); });
}

// Decoding and folding in one pass, as copybody does, without the I/O.
void foldcrlfonly(benchmark::State& state, const std::string& text) {
  folder f;
  std::int64_t count = 0;
  std::vector<char> stored(2 * blocksize() + 2);
  runblocks(state, text,
            [&f, &count, &stored](char* block, std::size_t n) { return f.foldcrlf(block, n, stored.data(), &count); });
}

// A file in memory holding text, read from the start on every pass.
int memoryfile(const std::string& text) {
  int fd = memfd_create("kxpost-bench", 0);
  if (fd >= 0 && ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// copybody itself, reading a file in memory and writing to /dev/null: the
// whole body path with its system calls, as one run of the tool pays them.
void wholebody(benchmark::State& state, const std::string& text) {
  int fd = memoryfile(text);
  outfile sink;
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0 || null < 0) return state.SkipWithError("no memfd or /dev/null");
  sink.attach(adoptdescriptor(null, true), "/dev/null");
  interrupts signals;
  signalstop stop(signals);
  for (auto _ : state) {
    ::lseek(fd, 0, SEEK_SET);
    std::unique_ptr<file> from = adoptdescriptor(fd, false);
    crlfreader in(*from, stop);
    bodycopy body(sink);
    if (!copybody(in, body).ok()) return state.SkipWithError("copybody failed");
    benchmark::DoNotOptimize(body.size());
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void registerall(const std::vector<std::string>& texts, const std::vector<inputkind>& kinds) {
  using runner = void (*)(benchmark::State&, const std::string&);
  static constexpr std::pair<const char*, runner> steps[] = {
      {"copy", copyonly},     {"fromcrlf", fromcrlfonly}, {"fold", foldonly},
      {"tocrlf", tocrlfonly}, {"foldcrlf", foldcrlfonly}, {"copybody", wholebody},
  };
  for (const auto& [step, run] : steps) {
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      std::string name = std::string(step) + "/" + kinds[i].name;
      benchmark::RegisterBenchmark(name.c_str(), run, std::cref(texts[i]));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<inputkind> kinds = inputkinds();
  std::vector<std::string> texts;
  for (const auto& kind : kinds) texts.push_back(kind.make());
  registerall(texts, kinds);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

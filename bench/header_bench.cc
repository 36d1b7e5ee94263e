// The cost of kxsendmail's header rules on the largest header block it
// takes (1 MiB), filled with To addresses: reading every address with
// GMime, checking each against the recipients, de-duplicating, rewriting.
// Each must stay linear in the size of the block: a quadratic step turned
// 80,000 addresses into seconds of CPU for every such message.
//
// Each benchmark reports the time to take one header block
// (takestdheader), and its size in bytes per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/msginfo.h"
#include "stdmsg/stdmessage.h"

using namespace kx;

namespace {

constexpr std::size_t blocklimit = 1 << 20;

// "To: " and addresses, separated by ", ", up to just under 1 MiB; *addrs
// gets each address. unqualified: local names ("u12345"), as cron's are.
std::string toaddresses(bool unqualified, std::vector<std::string>* addrs) {
  std::string field = "To: ";
  char addr[64];
  for (int n = 0;; ++n) {
    std::snprintf(addr, sizeof addr, unqualified ? "u%06d" : "user%06d@example.org", n);
    if (field.size() + 2 + std::char_traits<char>::length(addr) + 1 >= blocklimit) break;
    if (n > 0) field += ", ";
    field += addr;
    addrs->push_back(addr);
  }
  return field + "\n";
}

void takeblock(benchmark::State& state, const std::string& fields, const stdoptions& options) {
  for (auto _ : state) {
    msginfo info;
    std::vector<std::string> recipients;
    status s = takestdheader(fields, options, info, &recipients);
    if (!s.ok()) {
      state.SkipWithError(s.line().c_str());
      return;
    }
    benchmark::DoNotOptimize(recipients.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fields.size()));
  state.counters["addresses"] = static_cast<double>(options.recipients.size());
}

stdoptions sender() {
  stdoptions options;
  options.senders = {{"Cron", "cron@example.org"}};
  return options;
}

// With -t: every address is a recipient; only reading and de-duplicating.
void BM_fieldrecipients(benchmark::State& state) {
  std::vector<std::string> addrs;
  std::string fields = toaddresses(false, &addrs);
  stdoptions options = sender();
  options.fieldrecipients = true;
  takeblock(state, fields, options);
}
BENCHMARK(BM_fieldrecipients)->Unit(benchmark::kMillisecond);

// Without -t: each address checked against as many arguments.
void BM_givenrecipients(benchmark::State& state) {
  stdoptions options = sender();
  std::string fields = toaddresses(false, &options.recipients);
  takeblock(state, fields, options);
}
BENCHMARK(BM_givenrecipients)->Unit(benchmark::kMillisecond);

// Every address rewritten to the one admin address: all but the first left
// out, the list built anew.
void BM_adminrewrites(benchmark::State& state) {
  stdoptions options = sender();
  std::string fields = toaddresses(true, &options.recipients);
  options.adminaddr = "admin@example.org";
  takeblock(state, fields, options);
}
BENCHMARK(BM_adminrewrites)->Unit(benchmark::kMillisecond);

// Every address qualified with the domain.
void BM_domainrewrites(benchmark::State& state) {
  stdoptions options = sender();
  std::string fields = toaddresses(true, &options.recipients);
  options.domain = "example.org";
  takeblock(state, fields, options);
}
BENCHMARK(BM_domainrewrites)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

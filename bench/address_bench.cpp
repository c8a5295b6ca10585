// Address work next to glibc: reading IPv6 text against inet_pton, the text form against
// inet_ntop, and the successor, all over the same inputs in the same binary so that the
// ratios compare like with like.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "address/address.h"

namespace {

// A spread of shapes: short and long, "::" first, inside and last, no "::", leading
// zeros, upper case, embedded dotted quad, all-ones.
const std::vector<std::string>& Inputs() {
  static const std::vector<std::string> inputs = {
      "::1",
      "fe80::1",
      "2001:db8::ff00:42:8329",
      "2001:0db8:85a3:0000:0000:8a2e:0370:7334",
      "2001:DB8:0:1:0:0:0:1",
      "1:2:3:4:5:6:7:8",
      "::ffff:192.0.2.128",
      "64:ff9b::198.51.100.7",
      "2001:db8:1234::",
      "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
  };
  return inputs;
}

std::vector<ipv6seq::Address> ParsedInputs() {
  std::vector<ipv6seq::Address> out;
  for (const std::string& text : Inputs()) {
    ipv6seq::AddressResult parsed = ipv6seq::ParseAddress(text);
    if (parsed.failure) {
      std::abort();  // a benchmark over refused inputs would measure the wrong path
    }
    out.push_back(parsed.address);
  }
  return out;
}

std::vector<in6_addr> PtonInputs() {
  std::vector<in6_addr> out;
  for (const std::string& text : Inputs()) {
    in6_addr a{};
    if (inet_pton(AF_INET6, text.c_str(), &a) != 1) {
      std::abort();
    }
    out.push_back(a);
  }
  return out;
}

// The same loop for every figure: one pass over all inputs per iteration, so that the
// per-address figures of two benchmarks differ only by the function called.
template <typename Input, typename Fn>
void OverAll(benchmark::State& state, const std::vector<Input>& inputs, Fn fn) {
  for (auto _ : state) {
    for (const Input& input : inputs) {
      auto result = fn(input);
      benchmark::DoNotOptimize(result);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(inputs.size()));
}

void BM_ParseAddress(benchmark::State& state) {
  OverAll(state, Inputs(), [](const std::string& text) { return ipv6seq::ParseAddress(text); });
}

void BM_InetPton(benchmark::State& state) {
  OverAll(state, Inputs(), [](const std::string& text) {
    in6_addr a;
    const int ok = inet_pton(AF_INET6, text.c_str(), &a);
    benchmark::DoNotOptimize(a);
    return ok;
  });
}

void BM_ToString(benchmark::State& state) {
  OverAll(state, ParsedInputs(), [](const ipv6seq::Address& a) { return ipv6seq::ToString(a); });
}

void BM_InetNtop(benchmark::State& state) {
  OverAll(state, PtonInputs(), [](const in6_addr& a) {
    std::array<char, INET6_ADDRSTRLEN> text;
    const char* done = inet_ntop(AF_INET6, &a, text.data(), text.size());
    benchmark::DoNotOptimize(text);
    return done;
  });
}

void BM_Successor(benchmark::State& state) {
  OverAll(state, ParsedInputs(), [](const ipv6seq::Address& a) { return ipv6seq::Successor(a); });
}

BENCHMARK(BM_ParseAddress);
BENCHMARK(BM_InetPton);
BENCHMARK(BM_ToString);
BENCHMARK(BM_InetNtop);
BENCHMARK(BM_Successor);

}  // namespace

BENCHMARK_MAIN();

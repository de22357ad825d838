// The access token's comparison: the same time whatever a caller sends (nothing, a wrong first
// byte, all but the last byte right, the token itself, a much longer text), so that the time of a
// 401 tells nothing about the token.

#include <benchmark/benchmark.h>

#include <string>

#include "web/access_token.h"

namespace {

const std::string kToken = "3f9c1d5e7a2b4c6d8e0f1a3b5c7d9e1f3a5b7c9d1e3f5a7b9c1d3e5f7a9b1c3d";

void Compare(benchmark::State& state, const std::string& given) {
  for (auto _ : state) benchmark::DoNotOptimize(orvik::TokenMatches(given, kToken));
}

BENCHMARK_CAPTURE(Compare, nothing, std::string());
BENCHMARK_CAPTURE(Compare, wrong_first_byte, "X" + kToken.substr(1));
BENCHMARK_CAPTURE(Compare, all_but_the_last_byte, kToken.substr(0, kToken.size() - 1) + "X");
BENCHMARK_CAPTURE(Compare, the_token, kToken);
BENCHMARK_CAPTURE(Compare, eight_kilobytes, std::string(8192, 'a'));

}  // namespace

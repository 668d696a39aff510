// Parsing a hive whose root key holds 1,000, 10,000 and 100,000 values (a planted hive of
// many names), against a reference on the same hive: encoding it, which writes the same
// bytes and checks nothing. One run; prints every pair and the parse's time per value,
// which stays flat when the parse grows with the file and grows with the count when the
// duplicate check compares each name with every other.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "platform/base/convert.h"
#include "platform/reg/hive_format.h"

namespace {

using platform::hive::RegNode;

const int kCounts[] = {1000, 10000, 100000};
std::map<int, RegNode> g_hives;
std::map<std::string, double> g_milliseconds;

RegNode MakeHive(int values) {
  RegNode root;
  for (int i = 0; i < values; ++i)
    root.values.push_back(
        platform::hive::RegValue{platform::Utf8ToUtf16("Value" + std::to_string(i)), 4, std::string(4, '\1')});
  return root;
}

template <class F>
double Milliseconds(F&& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration parses and then encodes, so that a busy machine weighs on both alike; the
// best time of each counts.
void BM_ParseHive_Against_Encode(benchmark::State& state) {
  const int values = static_cast<int>(state.range(0));
  const RegNode& hive = g_hives[values];
  const std::string bytes = platform::hive::EncodeHive(hive);
  double bestParse = 1e300, bestEncode = 1e300;
  bool parsed = true;
  for (auto _ : state) {
    RegNode root;
    const double p = Milliseconds([&] { parsed = parsed && platform::hive::ParseHive(bytes, &root); });
    std::string encoded;
    const double e = Milliseconds([&] { encoded = platform::hive::EncodeHive(hive); });
    benchmark::DoNotOptimize(encoded);
    bestParse = std::min(bestParse, p);
    bestEncode = std::min(bestEncode, e);
    state.SetIterationTime(p / 1000.0);
  }
  if (!parsed) state.SkipWithError("the hive does not parse");
  g_milliseconds["parse " + std::to_string(values)] = bestParse;
  g_milliseconds["encode " + std::to_string(values)] = bestEncode;
  state.counters["ratio"] = bestParse / bestEncode;
}

}  // namespace

BENCHMARK(BM_ParseHive_Against_Encode)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int values : kCounts) g_hives.emplace(values, MakeHive(values));
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nbest of 5 passes each\n%-8s %12s %12s %10s %14s\n", "values", "parse ms", "encode ms", "ratio",
              "parse us/value");
  for (int values : kCounts) {
    const double parse = g_milliseconds["parse " + std::to_string(values)];
    const double encode = g_milliseconds["encode " + std::to_string(values)];
    std::printf("%-8d %12.2f %12.2f %10.2f %14.3f\n", values, parse, encode, encode > 0 ? parse / encode : 0.0,
                parse * 1000.0 / values);
  }
  benchmark::Shutdown();
  return 0;
}

// Parsing a hive whose root key holds 1,000, 10,000 and 100,000 values (a planted hive of
// many names), against a reference on the same hive: encoding it, which writes the same
// bytes and checks nothing. The two sides alternate over the passes (bench/side_by_side.h);
// prints each one's median and range, and the parse's time per value, which stays flat
// when the parse grows with the file and grows with the count when the duplicate check
// compares each name with every other.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench/side_by_side.h"
#include "platform/base/convert.h"
#include "platform/reg/hive_format.h"

namespace {

using platform::hive::RegNode;

const int kCounts[] = {1000, 10000, 100000};
std::map<int, RegNode> g_hives;
bench::PassTable g_table;

RegNode MakeHive(int values) {
  RegNode root;
  for (int i = 0; i < values; ++i)
    root.values.push_back(
        platform::hive::RegValue{platform::Utf8ToUtf16("Value" + std::to_string(i)), 4, std::string(4, '\1')});
  return root;
}

std::string CaseName(int values) { return std::to_string(values) + " values"; }

void BM_ParseHive_Against_Encode(benchmark::State& state) {
  const int values = static_cast<int>(state.range(0));
  const RegNode& hive = g_hives[values];
  const std::string bytes = platform::hive::EncodeHive(hive);
  bool parsed = true;
  int pass = 0;
  for (auto _ : state) {
    g_table.RunPass(CaseName(values), pass++,
                    {{"parse", [&] {
                        RegNode root;
                        return bench::Milliseconds([&] { parsed = parsed && platform::hive::ParseHive(bytes, &root); });
                      }},
                     {"encode", [&] {
                        std::string encoded;
                        const double ms = bench::Milliseconds([&] { encoded = platform::hive::EncodeHive(hive); });
                        benchmark::DoNotOptimize(encoded);
                        return ms;
                      }}});
    state.SetIterationTime(g_table.Times(CaseName(values), "parse").back() / 1000.0);
  }
  if (!parsed) state.SkipWithError("the hive does not parse");
}

}  // namespace

BENCHMARK(BM_ParseHive_Against_Encode)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(bench::Passes())
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int values : kCounts) g_hives.emplace(values, MakeHive(values));
  benchmark::RunSpecifiedBenchmarks();
  g_table.Print("parsing a hive against encoding it");
  std::printf("\n%-14s %14s\n", "values", "parse us/value");
  for (int values : kCounts) {
    const double parse = g_table.MedianMs(CaseName(values), "parse");
    std::printf("%-14d %14.3f\n", values, parse * 1000.0 / values);
  }
  benchmark::Shutdown();
  return 0;
}

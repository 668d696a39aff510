// The service's owner look-up (which user's own hive holds an account's key) in a registry
// folder holding no other file, and one where a member put 100,000 files with hive names
// (none a local user's), against a reference on the same folder: reading the current
// user's own hive once. The two sides alternate over the passes (bench/side_by_side.h);
// prints each one's median and range. The look-up's time stays that of the empty folder
// when it looks the local users' hives up by name, and grows with the member's files when
// it reads every name in the folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/side_by_side.h"
#include "platform/fs/roots.h"
#include "platform/reg/hive_file.h"
#include "platform/reg/registry.h"
#include "tests/support/temp_root.h"

namespace {

constexpr char16_t kAccountKey[] = u"Software\\Vantyx\\Login\\a@example.com";
bench::PassTable g_table;

std::string CaseName(int files) { return std::to_string(files) + " member files"; }

// The registry folder with the current user's hive holding the key and `files` other files.
bool Fill(int files) {
  platform::RegistryKey key;
  if (!platform::hive::MakeRegistryFolder() ||
      platform::RegistryKey::CurrentUser().Create(kAccountKey, platform::KEY_ALL_ACCESS, &key) != 0)
    return false;
  const std::string folder = platform::RegistryFolder();
  for (int i = 0; i < files; ++i) {
    const int fd = ::open((folder + "/member" + std::to_string(i) + ".hive").c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
  }
  return true;
}

void BM_OwnerLookUp_Against_OwnHiveRead(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  testing_support::TempRoot root;
  if (!Fill(files)) {
    state.SkipWithError("the registry folder could not be filled");
    return;
  }
  bool found = true;
  int pass = 0;
  for (auto _ : state) {
    g_table.RunPass(CaseName(files), pass++,
                    {{"owner look-up", [&] {
                        std::vector<uint32_t> holders;
                        return bench::Milliseconds([&] {
                          found = found && platform::FindKeyHolders(kAccountKey, &holders) == 0 && holders.size() == 1;
                        });
                      }},
                     {"own hive read", [&] {
                        platform::RegistryKey key;
                        return bench::Milliseconds([&] {
                          found = found && platform::RegistryKey::CurrentUser().Open(kAccountKey, platform::KEY_READ,
                                                                                      &key) == 0;
                        });
                      }}});
    state.SetIterationTime(g_table.Times(CaseName(files), "owner look-up").back() / 1000.0);
  }
  if (!found) state.SkipWithError("the key was not found in the user's own hive");
}

}  // namespace

BENCHMARK(BM_OwnerLookUp_Against_OwnHiveRead)
    ->Arg(0)
    ->Arg(100000)
    ->Iterations(bench::Passes())
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  g_table.Print("the owner look-up against reading the user's own hive");
  benchmark::Shutdown();
  return 0;
}

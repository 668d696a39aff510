// The A/B driver run on two stand-in benchmarks: small scripts that log each run and print
// the closing tables the benchmarks print, with times set per run.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

using testing_support::ChildProcess;
using testing_support::GetFile;
using testing_support::PutFile;
using testing_support::TempRoot;

namespace {

// NAME, LOG and the per-run times (FILE, SQLITE, EXPORT, SHELL: bash arrays) are filled in.
// It refuses a run that is not one pass of the filter's cases.
constexpr const char* kStandIn = R"(#!/bin/bash
[[ $VANTYX_BENCH_PASSES == 1 && $# == 1 && $1 == --benchmark_filter=BM_Case/ ]] || exit 3
echo NAME >> LOG
n=$(grep -c '^NAME$' LOG)
file=(FILE) sqlite=(SQLITE) export=(EXPORT) shell=(SHELL)
f=${file[n-1]} s=${sqlite[n-1]} e=${export[n-1]} h=${shell[n-1]}
echo "BM_Case/10000/iterations:1/real_time        162 ms         18.4 ms            1"
echo
printf '%-36s %7s %9s %9s %6s %11s %6s | %7s %7s %7s | %7s %7s %7s\n' operation records 'file ms' 'SQLite ms' \
  ratio range cpu calls 'KiB r' 'KiB w' calls 'KiB r' 'KiB w'
printf '%-36s %7s %9.1f %9.1f %6.2f %11s %6.2f | %7.1f %7.2f %7.2f | %7.1f %7.2f %7.2f\n' \
  'insert, durable, 1 record per scope' 10k "$f" "$s" 1 1.00-1.00 1 5.4 0.09 22.06 2.6 1.03 5.24
echo
echo 'per durable scope (SQLite: per transaction), from an untimed counting pass: ...'
printf '%-30s %-42s %10s %19s %7s %11s\n' case side ms range ratio range
printf '%-30s %-42s %10.2f %19s %7s %11s\n' 'SMS of an account to CSV' export "$e" "$e-$e" 0.50 0.50-0.50
printf '%-30s %-42s %10.2f %19s %7s %11s\n' '' shell "$h" "$h-$h" - -
echo 'export / shell, output flushed: 0.27 (0.27-0.27)'
)";

// Replaces every occurrence of each placeholder in the order given; the search resumes past the
// inserted value, so a value that itself holds a placeholder's name is not replaced again.
// Matching is case-sensitive, which keeps the script's SQLite ms and file ms headers intact while
// SQLITE and FILE are filled.
std::string Filled(std::string text, const std::vector<std::pair<std::string, std::string>>& fields) {
  for (const auto& [name, value] : fields) {
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
      text.replace(at, name.size(), value);
  }
  return text;
}

// exitCode stays -1 when the driver did not exit normally, as when a signal ends it.
struct Result {
  int exitCode = -1;
  std::vector<std::string> lines;
};

// The whitespace-separated fields of `line`.
std::vector<std::string> Fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> fields;
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

class BenchAbTest : public ::testing::Test {
 protected:
  // A stand-in benchmark named `name` whose runs give these times, one per run.
  std::string StandIn(const std::string& name, const std::string& file, const std::string& sqlite,
                      const std::string& exported, const std::string& shell) {
    const std::string path = m_root / name;
    PutFile(path, Filled(kStandIn, {{"NAME", name}, {"LOG", Log()}, {"FILE", file}, {"SQLITE", sqlite},
                                    {"EXPORT", exported}, {"SHELL", shell}}));
    // The script needs execute permission to be run as a program.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }
  std::string Log() const { return m_root / "runs.log"; }

  Result Run(const std::vector<std::string>& args) {
    // The driver script VANTYX_BENCH_AB comes first, run by VANTYX_PYTHON, with the test's
    // arguments after it.
    std::vector<std::string> all{VANTYX_BENCH_AB};
    all.insert(all.end(), args.begin(), args.end());
    ChildProcess child = ChildProcess::Start(VANTYX_PYTHON, all);
    Result result;
    result.lines = child.ReadToEnd();
    const int status = child.Wait();
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
  }

  // The fields of the one output line that starts with `figure`; empty when there is none.
  static std::vector<std::string> Row(const Result& result, const std::string& figure) {
    std::vector<std::string> found;
    for (const std::string& line : result.lines) {
      // rfind at position 0 is a starts-with test; the trailing space keeps a figure from matching
      // a longer one that shares its start.
      if (line.rfind(figure + " ", 0) != 0) continue;
      // A figure printed twice is reported, and the later line wins.
      EXPECT_TRUE(found.empty()) << "two lines for " << figure;
      // What follows the figure's name: the medians, ranges and ratio, split on whitespace.
      found = Fields(line.substr(figure.size()));
    }
    return found;
  }

  TempRoot m_root;
};

TEST_F(BenchAbTest, AlternatesTheBinariesAndSetsTheCandidateAgainstTheReference) {
  const std::string reference = StandIn("reference", "100 120 110", "50 60 40", "20 30 25", "8 8 8");
  const std::string candidate = StandIn("candidate", "90 108 99", "50 60 40", "10 15 30", "8 8 8");
  // Three passes of BM_Case/, the reference starting the first.
  const Result result = Run({reference, candidate, "BM_Case/", "3"});
  ASSERT_EQ(result.exitCode, 0);

  // The binary that starts moves on by one each pass.
  EXPECT_EQ(GetFile(Log()), "reference\ncandidate\ncandidate\nreference\nreference\ncandidate\n");
  // Each figure: the reference's median and range, the candidate's, then the ratio's.
  EXPECT_EQ(Row(result, "insert, durable, 1 record per scope, 10k: file"),
            (std::vector<std::string>{"110.00", "100.00-120.00", "99.00", "90.00-108.00", "0.90", "0.90-0.90"}));
  EXPECT_EQ(Row(result, "insert, durable, 1 record per scope, 10k: SQLite"),
            (std::vector<std::string>{"50.00", "40.00-60.00", "50.00", "40.00-60.00", "1.00", "1.00-1.00"}));
  // Ratios pair the two binaries' runs within one pass: 10/20, 15/30 and 30/25 give 0.50, 0.50 and
  // 1.20, so the median ratio is 0.50 and its range 0.50-1.20; the file times pair as 90/100,
  // 108/120 and 99/110, all 0.90.
  EXPECT_EQ(Row(result, "SMS of an account to CSV: export"),
            (std::vector<std::string>{"25.00", "20.00-30.00", "15.00", "10.00-30.00", "0.50", "0.50-1.20"}));
  EXPECT_EQ(Row(result, "SMS of an account to CSV: shell"),
            (std::vector<std::string>{"8.00", "8.00-8.00", "8.00", "8.00-8.00", "1.00", "1.00-1.00"}));
}

TEST_F(BenchAbTest, PrintsOnlyTheFiguresRowsPicks) {
  const std::string reference = StandIn("reference", "100", "50", "20", "8");
  const std::string candidate = StandIn("candidate", "90", "50", "10", "8");
  // Only figures matched by the pattern SQLite$ are printed, here the one whose name ends in
  // SQLite.
  const Result result = Run({"--rows", "SQLite$", reference, candidate, "BM_Case/", "1"});
  ASSERT_EQ(result.exitCode, 0);
  EXPECT_FALSE(Row(result, "insert, durable, 1 record per scope, 10k: SQLite").empty());
  EXPECT_TRUE(Row(result, "insert, durable, 1 record per scope, 10k: file").empty());
  EXPECT_TRUE(Row(result, "SMS of an account to CSV: export").empty());
}

TEST_F(BenchAbTest, KeepsEveryRunsOutputWhenAsked) {
  const std::string reference = StandIn("reference", "100 100", "50 50", "20 20", "8 8");
  const std::string candidate = StandIn("candidate", "90 90", "50 50", "10 10", "8 8");
  const std::string kept = m_root / "kept";
  // --keep stores each run's full output in the named folder as pass-NNN-<binary>.txt.
  ASSERT_EQ(Run({"--keep", kept, reference, candidate, "BM_Case/", "2"}).exitCode, 0);
  for (const char* name : {"pass-001-reference.txt", "pass-001-candidate.txt", "pass-002-reference.txt",
                           "pass-002-candidate.txt"}) {
    // Each kept file holds a whole run's tables, so the second table's case name must be in it.
    EXPECT_NE(GetFile(kept + "/" + name).find("SMS of an account to CSV"), std::string::npos) << name;
  }
}

TEST_F(BenchAbTest, ARunThatFailsEndsTheComparison) {
  const std::string reference = StandIn("reference", "100 100", "50 50", "20 20", "8 8");
  const std::string candidate = StandIn("candidate", "90 90", "50 50", "10 10", "8 8");
  // The stand-ins refuse another filter.
  const Result result = Run({reference, candidate, "BM_Other/", "2"});
  EXPECT_NE(result.exitCode, 0);
  EXPECT_EQ(GetFile(Log()), "");
  EXPECT_TRUE(Row(result, "insert, durable, 1 record per scope, 10k: file").empty());
}

}  // namespace

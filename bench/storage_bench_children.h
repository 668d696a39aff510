// The other processes of the storage benchmark's cases: the same program, started with
// "--child ROLE ROOT FOLDER KIND [TARGET]", reads or writes the files of a case and
// answers one line of figures.
#pragma once

#include <string>
#include <vector>

#include "bench/storage_bench_figures.h"
#include "tests/support/child_process.h"

namespace storage_bench {

inline constexpr int kLiveBatches = 20;    // two-process and two-account cases
inline constexpr int kReaderWindow = 100;  // records the reader checks per loop
inline const char16_t* const kAccount = u"bench@example.com";

// Whether this process was started as a child.
bool IsChild(int argc, char** argv);
// Plays the child's role; the process's exit code.
int RunChild(int argc, char** argv);

// A child's line of figures (what Collect reads): its time, its kernel work, its records,
// a reader's wait and whole run, and a note.
std::string Report(double ms, const Io& io, double records, double waitMs = 0, double wallMs = 0,
                   const std::string& note = "");

// Children get the run's root and the folder of the size's files.
testing_support::ChildProcess StartChild(const std::string& root, const std::string& role, const std::string& folder,
                                         const std::vector<std::string>& args);
// The child's line of figures, once it has ended; fails the run (`what` names the child)
// when the child gave none, ended badly, or counted other than `records` (unless < 0).
Figure Collect(testing_support::ChildProcess& child, const std::string& what, double records);

}  // namespace storage_bench

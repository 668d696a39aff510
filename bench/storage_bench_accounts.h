// The storage benchmark's cases over files of many accounts, each measured beside SQLite
// on a file of as many tables (100 records in each), in a table of its own:
//   open          a program's open and the work it does next: the manager opened, the
//                 last account listed taken and its SMS records counted; SQLite: the file
//                 opened in WAL and the last table's rows counted (which reads the schema)
//   close         the same, then the time to let both go
//   open, cold    the open with nothing of the files in the page cache: each file is
//                 synced and dropped from it (posix_fadvise DONTNEED) before the pass;
//                 a table of its own gives what each side's open read from the device
//   two writers   two processes write 20,000 records each to two new accounts (tables) of
//                 one file at once: on a new file holding only those two, and on the
//                 file of 1,000 accounts (100,000 records); the time runs from the writers'
//                 start until both are done
//   create        one account created under the manager's write scope in a file that
//                 lists 1,000 and 10,000 (its time includes the 50 ms pause after each
//                 create); SQLite: a table created in a file of as many tables
//   take each     a process of its own opens the file of 1,000 accounts and takes each
//                 account once, holding it (its storage got, locked to read and
//                 unlocked; on another line, locked to write and unlocked; on a third,
//                 locked to read, unlocked and let go); SQLite: each table's rows
//                 counted. Beside the time, a table of its own gives what
//                 the process keeps per account taken: anonymous resident memory, and the
//                 heap's bytes in use (mallinfo2), against the same after the open
#pragma once

#include <string>

namespace storage_bench {

// Registers the cases; `root` is the run's VANTYX_ROOT, `passes` each case's passes.
void RegisterAccountCases(const std::string& root, int passes);
// Prints their table (after the run), with the machine's load.
void PrintAccountTable();
// The take-each child: takes each of the first `accounts` accounts (tables) of the files in
// `folder` once; answers with its time and, in its note, what it keeps per account.
int ChildTakeEach(const std::string& folder, const std::string& kind, int accounts);

}  // namespace storage_bench

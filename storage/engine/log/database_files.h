// MoveDatabaseFiles: a database file goes nowhere without its redo log and journals.
//
// Files beside a database file "<name>" (redo_log.h, write_journal.h):
//   <name>                       the database
//   <name>-redo                  its redo log
//   <name>-journal-<16 hex>      its writers' journals
//   <name>-mark-<32 hex>         its accounts' marks: empty files, each owned by the
//                                maker of one account (account_marks.h, the layer above)
// A move renames each of them to the same suffix after the new name, never over a file
// that is there; a removal unlinks them (a mark another member made stays where the
// folder's sticky bit keeps it: a mark counts only for accounts its database lists). The
// folders are synced after, so that the names survive a power cut together.
//
// The caller has made the database hold what its log holds (a checkpoint, under the
// file-wide lock, which it still holds): what moves with the database, or goes with it,
// carries nothing the database lacks. A log or journal left behind by a kill halfway
// names the database by its id, so it is never replayed into another file.
#pragma once

#include <string>

#include "platform/base/types.h"

// What follows a database's name in its accounts' marks.
inline constexpr const char* kAccountMarkInfix = "-mark-";
inline constexpr size_t kAccountMarkDigits = 32;

// Moves the files of the database at `from` to the database name `to`, or removes them
// when `to` is empty. E_FAIL, with nothing moved, when the database itself cannot be moved
// (a file at `to`, another file system); a log or journal that cannot follow is traced.
HRESULT MoveDatabaseFiles(const std::string& from, const std::string& to);

// Removes the log, the journals and the marks at the database name `path`, leaving the
// database. For a new database about to take the name: what lies there was written for
// the file it replaces (or one removed without them, as an earlier version's removal
// did), and a new file may be given that one's device and inode.
void RemoveDatabaseCompanions(const std::string& path);

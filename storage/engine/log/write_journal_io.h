// What the journal's writer and its recovery share of a journal file (write_journal.h
// draws the format): its header as read, its records' places, and how a journal is found,
// opened and taken away. For write_journal.cpp and write_journal_recovery.cpp alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/engine/log/write_journal.h"

namespace write_journal_io {

struct Header {
  DWORD kind = 0;
  uint64_t nonce = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t generation = 0;
  uint64_t id = 0;
  bool previous = false;  // the previous format: no writer block, no guard
  uint64_t writer = 0;
  std::u16string guard;
  uint64_t records = CWriteJournal::kHeaderSize;  // where the records begin
};
// Reads a whole header of this format or the previous one; false when there is none.
bool ReadHeader(int fd, Header* header);

struct RecordPlace {
  uint64_t at;    // in the database file
  uint64_t from;  // of the bytes in the journal
  DWORD count;
};
// The whole records of the transaction, in the order they were written; false when a
// whole record breaks a bound (its offset and count past `limit`, or more records than
// the engine writes): the journal was not written by the engine.
bool ReadRecords(int fd, uint64_t nonce, uint64_t from, uint64_t limit, std::vector<RecordPlace>* out);

// Takes away a dead writer's journal that holds nothing to apply again: removed, or, where
// the sticky folder keeps another user's journal from being removed, emptied in place (it
// is group-writable) for its owner or root to remove. False when it is neither.
bool Retire(int fd, const std::string& path);

// The paths of the journals beside the database at `databasePath`; false when the folder
// cannot be listed (a dead writer's journal may hide there).
bool JournalPaths(const std::string& databasePath, std::vector<std::string>* paths);
// The names of the journals of scopes under `guards` and of `families`, each family once.
std::vector<std::string> FamilyPaths(const CWriteJournal::Target& target, const std::vector<std::u16string>& guards,
                                     std::vector<uint64_t> families);

// Opens the journal at `path` (to write too, when `write` says so) as a regular file of one
// name, its reads blocking again; -1 when nothing is there (*unread false) or what is there
// cannot be opened (*unread true) or is no journal (a member may plant a FIFO or a link
// here: opened without blocking until that is known).
int OpenJournalFile(const std::string& path, bool write, bool* unread);
// Takes the journal's flock without waiting: free once its writer let go of it (or died).
bool TakeFlock(int fd);
// The length of the file `fd`; false when it cannot be told.
bool FileLength(int fd, uint64_t* length);

}  // namespace write_journal_io

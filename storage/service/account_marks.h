// Account marks: who made each account of a database, told by the kernel, so that each
// member's creates are counted against a limit of its own and no member can use up
// another's.
//
// Before a process creates an account it makes an empty file beside the database file
// (database_files.h: "<database>-mark-<32 hex>"), with O_CREAT|O_EXCL|O_NOFOLLOW and mode
// 0644; the file's owner, set by the kernel, is its maker. The 32 hex digits are the MD5
// of the database's id, the account's number in the list and its name with A-Z folded, so
// the name is never a path. A shared database's folder is sticky, so no member removes or
// renames another's marks, and 0644 keeps them from being linked by others (protected
// hard links).
//
// A member's count is the number of listed accounts whose mark is a regular file of one
// link owned by that member. A create never reads the folder, whose other files members
// may multiply: the number of listed accounts bounds the count from above, so the listed
// accounts' marks are looked at, each by its name, only when that bound reaches the limit.
// So a mark of an account taken back, of an entry renumbered,
// or of another database counts for nobody; a second name another member gives a mark
// makes it count for nobody rather than twice. A mark already at the name that is not the
// maker's own (another's leftover, a plant) never fails the create: the account is then
// not charged to the maker. Nor is it when the mark cannot be made at all: the limit
// bounds what a member's creates through the library add, and a member can lift its own
// marks anyway; what it must never do is let one member stop another's create.
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/fs/file_io.h"

// The accounts each member (each uid, root included) may have listed through its
// creates: far above what a household keeps.
inline constexpr size_t kAccountsPerMember = 1024;

// The per-member limit in force: kAccountsPerMember, unless a test set another.
size_t AccountsPerMember();
// For tests: makes the per-member limit `limit` in this process (0 restores the default).
void SetAccountsPerMemberForTest(size_t limit);

// An account of the list: its number (the entry's key) and its name.
struct LISTED_ACCOUNT {
  std::u16string key;
  std::u16string name;
};

class CAccountMarks {
 public:
  // What Make found.
  enum class Made {
    kMade,    // the maker's new mark
    kOwn,     // a mark of the maker's was there already
    kOthers,  // something not the maker's is at the name: not charged
    kFailed,  // no mark could be made (traced): not charged
  };

  // The marks of the database at `databasePath` (a path the engine gives, possibly through
  // a held folder) whose id is `databaseId`.
  CAccountMarks(std::string databasePath, UINT64 databaseId);

  // The path of the mark of account `name` listed under `key`.
  std::string PathOf(const std::u16string& key, const std::u16string& name) const;
  // How many of `listed` are marked by `uid`.
  size_t CountOf(uid_t uid, const std::vector<LISTED_ACCOUNT>& listed) const;
  // How many of `listed` are marked by `uid`, as far as a limit of `limit` needs: the
  // count itself once it may reach `limit`; below that, the number of listed accounts,
  // which is never fewer.
  size_t CountAgainst(uid_t uid, const std::vector<LISTED_ACCOUNT>& listed, size_t limit) const;
  // Makes the calling thread's mark for `name` under `key`.
  Made Make(const std::u16string& key, const std::u16string& name) const;
  // Removes the mark of `name` under `key` when it is the calling thread's own.
  void Remove(const std::u16string& key, const std::u16string& name) const;

 private:
  // The digest that names the mark of `name` listed under `key` (empty on failure).
  std::string DigestOf(const std::u16string& key, const std::u16string& name) const;

  std::string m_database;
  UINT64 m_id;
};

/*
 * Each mark's path is built from the database path and an MD5 text of the database id, the account
 * key and the folded name, and marks are then made, counted and removed by that path alone.
 * DigestOf feeds PathOf, and every public method goes through PathOf. An empty path, from a failed
 * digest, makes CountOf skip the account, Make report kFailed and Remove do nothing.
 */
#include "storage/service/account_marks.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "common/trace/trace.h"
#include "platform/base/convert.h"
#include "platform/crypto/md5.h"
#include "platform/fs/file_io.h"
#include "platform/fs/file_system_identity.h"
#include "platform/fs/trusted_file.h"
#include "storage/engine/log/database_files.h"

namespace {

constexpr DWORD kTraceMask = TRACE_LOGFILE | TRACE_TIME;
constexpr mode_t kMarkMode = 0644;

// Zero means no test limit is set. The value is atomic so a test may change it while other threads
// read it.
std::atomic<size_t> g_testLimit{0};

std::u16string Folded(const std::u16string& name) {
  std::u16string folded = name;
  // Only A-Z are lowered, so names that differ only in A-Z case share one mark.
  for (char16_t& c : folded)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return folded;
}

// A mark counts for `uid` only as a regular file of one link that `uid` owns.
bool IsMarkOf(const struct stat& st, uid_t uid) { return platform::IsOneLinkFile(st) && st.st_uid == uid; }

}  // namespace

size_t AccountsPerMember() {
  const size_t limit = g_testLimit.load();
  return limit ? limit : kAccountsPerMember;
}

void SetAccountsPerMemberForTest(size_t limit) { g_testLimit = limit; }

CAccountMarks::CAccountMarks(std::string databasePath, UINT64 databaseId)
    : m_database(std::move(databasePath)), m_id(databaseId) {}

std::string CAccountMarks::DigestOf(const std::u16string& key, const std::u16string& name) const {
  char id[17];
  // The id becomes 16 zero-padded lower-case hex digits, e.g. 255 gives 00000000000000ff; the
  // 17-byte buffer holds those digits and the terminator.
  std::snprintf(id, sizeof(id), "%016llx", static_cast<unsigned long long>(m_id));
  const std::string named =
      std::string(id) + "\n" + platform::Utf16ToUtf8(key) + "\n" + platform::Utf16ToUtf8(Folded(name));
  BYTE digest[platform::kMd5DigestSize];
  if (!platform::Md5Digest(named.data(), named.size(), digest)) return std::string();
  return platform::Md5Text(digest);
}

std::string CAccountMarks::PathOf(const std::u16string& key, const std::u16string& name) const {
  const std::string digest = DigestOf(key, name);
  return digest.empty() ? std::string() : m_database + kAccountMarkInfix + digest;
}

size_t CAccountMarks::CountOf(uid_t uid, const std::vector<LISTED_ACCOUNT>& listed) const {
  size_t count = 0;
  for (const LISTED_ACCOUNT& account : listed) {
    const std::string path = PathOf(account.key, account.name);
    struct stat st;
    if (!path.empty() && platform::LinkStatPath(path.c_str(), &st) == 0 && IsMarkOf(st, uid)) ++count;
  }
  return count;
}

size_t CAccountMarks::CountAgainst(uid_t uid, const std::vector<LISTED_ACCOUNT>& listed, size_t limit) const {
  // Below the limit the list size is returned without touching the file system: with limit 1024
  // and 10 listed, 10 comes back; with 1024 listed, every listed mark is looked up.
  return listed.size() < limit ? listed.size() : CountOf(uid, listed);
}

CAccountMarks::Made CAccountMarks::Make(const std::u16string& key, const std::u16string& name) const {
  const std::string path = PathOf(key, name);
  if (path.empty()) return Made::kFailed;
  if (platform::CreateEmptyFile(path.c_str(), kMarkMode) == 0) return Made::kMade;
  // errno is taken at once, before the stat and the trace can change it.
  const int error = errno;
  struct stat st;
  // An existing one-link file owned by the caller's uid is the caller's own mark, so the account
  // is still charged to the caller.
  if (error == EEXIST && platform::LinkStatPath(path.c_str(), &st) == 0 &&
      IsMarkOf(st, platform::CurrentFileSystemUid()))
    return Made::kOwn;
  TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS,
              u"CAccountMarks::Make account(%s) not charged to its maker: %S, errno %d\r\n", name,
              error == EEXIST ? "its mark's name is taken" : "no mark could be made", error);
  return error == EEXIST ? Made::kOthers : Made::kFailed;
}

void CAccountMarks::Remove(const std::u16string& key, const std::u16string& name) const {
  const std::string path = PathOf(key, name);
  struct stat st;
  // Only the caller's own mark is unlinked; a missing or foreign one is left alone without a
  // trace.
  if (path.empty() || platform::LinkStatPath(path.c_str(), &st) != 0 || !IsMarkOf(st, platform::CurrentFileSystemUid()))
    return;
  if (platform::Io().Unlink(path.c_str()) != 0)
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CAccountMarks::Remove account(%s) mark left, errno %d\r\n", name,
                errno);
}

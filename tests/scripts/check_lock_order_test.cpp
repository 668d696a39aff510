// The lock-order check run on planted sources: each defines one member of the storage
// manager, of an account storage or of the block storage and its pieces that takes the real
// annotated locks, in the right order or in a wrong one, or reads what they guard; and on a
// tree of its own, for the files it checks.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

using testing_support::ChildProcess;
using testing_support::PutFile;
using testing_support::TempRoot;

namespace {

struct PlantedSource {
  const char* name;
  const char* body;    // a definition of a member, after the include
  const char* reason;  // a piece of the analysis' refusal; null when the source passes
  const char* header = "storage/service/service_storage_manager.h";
};

constexpr char kBlockStorage[] = "storage/engine/blocks/block_storage.h";

const PlantedSource kSources[] = {
    {"the manager mutex, then m_cs",
     "void CServiceStorageManager::ReleaseAll() {\n"
     "  if (!TakeStorageMutex(*m_hMutex, nullptr, 0, {})) return;\n"
     "  const CMutexHold hold(*m_hMutex);\n"
     "  const CManagerSection::Hold lock(m_cs);\n"
     "  m_storages.clear();\n"
     "}\n",
     nullptr},
    {"m_cs, then the manager mutex",
     "void CServiceStorageManager::ReleaseAll() {\n"
     "  const CManagerSection::Hold lock(m_cs);\n"
     "  if (!TakeStorageMutex(*m_hMutex, nullptr, 0, {})) return;\n"
     "  const CMutexHold hold(*m_hMutex);\n"
     "  m_storages.clear();\n"
     "}\n",
     "mutex 'm_hMutex' must be acquired before 'm_cs'"},
    {"the account list without m_cs", "void CServiceStorageManager::ReleaseAll() { m_storages.clear(); }\n",
     "requires holding mutex 'm_cs'"},
    // A delete looks the account up as the creates do, without m_cs.
    {"a look-up of the list without m_cs",
     "HRESULT CServiceStorageManager::DeleteStorage(const WCHAR* name) {\n"
     "  return FindStorage(name) ? E_INVALIDARG : E_UNEXPECTED;\n"
     "}\n",
     "calling function 'FindStorage' requires holding mutex 'm_cs'"},
    {"a wait for the accounts' mutexes under m_cs",
     "void CServiceStorageManager::ReleaseAll() {\n"
     "  const CManagerSection::Hold lock(m_cs);\n"
     "  (void)Reload();\n"
     "}\n",
     "cannot call function 'Reload' while mutex 'm_cs' is held"},
    // No account's mutex is waited for under the manager's m_cs: its Hold holds the role
    // that the account's waits exclude, and a plain AutoLock does not take it.
    {"an account loaded under the manager's m_cs",
     "void CServiceStorageManager::ReleaseAll() {\n"
     "  const CManagerSection::Hold lock(m_cs);\n"
     "  for (ACCOUNT_ENTRY& entry : m_storages)\n"
     "    if (entry.storage) (void)entry.storage->Load();\n"
     "}\n",
     "cannot call function 'Load' while mutex 'managerSection' is held"},
    {"an account reloaded under the manager's m_cs",
     "void CServiceStorageManager::ReleaseAll() {\n"
     "  const CManagerSection::Hold lock(m_cs);\n"
     "  if (!m_storages.empty() && m_storages[0].storage) (void)m_storages[0].storage->Reload();\n"
     "}\n",
     "cannot call function 'Reload' while mutex 'managerSection' is held"},
    {"the manager's m_cs taken by a plain AutoLock",
     "void CServiceStorageManager::ReleaseAll() {\n"
     "  platform::AutoLock lock(m_cs);\n"
     "}\n",
     "no matching constructor for initialization of 'platform::AutoLock'"},
    // Lock, Unlock and TakeMutex are checked as any other member.
    {"the manager's Lock taking m_cs before its mutex",
     "HRESULT CServiceStorageManager::LockTaken(StorageLockMode) {\n"
     "  const CManagerSection::Hold lock(m_cs);\n"
     "  return ReloadList();\n"
     "}\n",
     "cannot call function 'ReloadList' while mutex 'm_cs' is held"},
    {"the manager's Unlock letting accounts go under m_cs",
     "HRESULT CServiceStorageManager::Unlock(StorageLockMode) {\n"
     "  const CManagerSection::Hold lock(m_cs);\n"
     "  m_hMutex->Unlock();\n"
     "  LetGoOnceCreated();\n"
     "  return S_OK;\n"
     "}\n",
     "cannot call function 'LetGoOnceCreated' while mutex 'm_cs' is held"},
    {"an account's Lock reading its setting without m_cs once taken",
     "HRESULT CServiceStorage::LockTaken(StorageLockMode) { return m_pSetting->IsChanged() ? S_FALSE : S_OK; }\n",
     "reading variable 'm_pSetting' requires holding mutex 'm_cs'"},
    {"an account's Unlock letting its mutex go under m_cs",
     "HRESULT CServiceStorage::Unlock(StorageLockMode) {\n"
     "  platform::AutoLock lock(m_cs);\n"
     "  return ReleaseMutex();\n"
     "}\n",
     "cannot call function 'ReleaseMutex' while mutex 'm_cs' is held"},
    {"an account's m_cs, then its mutex",
     "void CServiceStorage::ReleaseAll() {\n"
     "  platform::AutoLock lock(m_cs);\n"
     "  if (!TakeStorageMutex(*m_hMutex, nullptr, 0, m_name)) return;\n"
     "  const CMutexHold hold(*m_hMutex);\n"
     "}\n",
     "mutex 'm_hMutex' must be acquired before 'm_cs'"},
    // The account's state is m_cs's, and its locks of this process have their order.
    {"an account's setting read without m_cs",
     "HRESULT CServiceStorage::Flush() { return m_pSetting ? m_pSetting->Save() : S_OK; }\n",
     "reading variable 'm_pSetting' requires holding mutex 'm_cs'"},
    {"an account's kinds walked without m_cs",
     "BOOL CServiceStorage::IsEventRegistered(const WCHAR*) { return m_kinds.empty(); }\n",
     "reading variable 'm_kinds' requires holding mutex 'm_cs'"},
    {"an account's load lock taken under m_cs",
     "void CServiceStorage::ReleaseAll() {\n"
     "  platform::AutoLock lock(m_cs);\n"
     "  const platform::MutexLock load(m_loadLock);\n"
     "}\n",
     "mutex 'm_loadLock' must be acquired before 'm_cs'"},
    {"an account's load lock, then its mutex and m_cs",
     "HRESULT CServiceStorage::LoadSteps(bool*, bool) {\n"
     "  const platform::MutexLock load(m_loadLock);\n"
     "  if (!TakeStorageMutex(*m_hMutex, nullptr, 0, m_name)) return E_FAIL;\n"
     "  const CMutexHold hold(*m_hMutex);\n"
     "  platform::AutoLock lock(m_cs);\n"
     "  NoteReadLocked();\n"
     "  return S_OK;\n"
     "}\n",
     nullptr},
    {"an account's listen lock taken under m_cs",
     "HRESULT CServiceStorage::StartListening() {\n"
     "  platform::AutoLock lock(m_cs);\n"
     "  const platform::MutexLock listen(m_listenLock);\n"
     "  return S_OK;\n"
     "}\n",
     "mutex 'm_listenLock' must be acquired before 'm_cs'"},
    // A wait that failed holds nothing: the documents are not read as if under the mutex.
    {"an account's documents read after a wait that failed",
     "HRESULT CServiceStorage::LoadSteps(bool*, bool) {\n"
     "  (void)TakeStorageMutex(*m_hMutex, nullptr, 0, m_name);\n"
     "  platform::AutoLock lock(m_cs);\n"
     "  NoteReadLocked();\n"
     "  return S_OK;\n"
     "}\n",
     "calling function 'NoteReadLocked' requires holding mutex 'm_hMutex'"},
    {"a hold made after a wait that failed",
     "HRESULT CServiceStorage::LoadSteps(bool*, bool) {\n"
     "  (void)TakeStorageMutex(*m_hMutex, nullptr, 0, m_name);\n"
     "  const CMutexHold hold(*m_hMutex);\n"
     "  return S_OK;\n"
     "}\n",
     "calling function 'CMutexHold' requires holding mutex 'm_hMutex'"},
    {"the block storage's state under its m_cs",
     "HRESULT CBlockStorage::Reload() {\n"
     "  platform::AutoLock lock(m_cs);\n"
     "  m_headerCached = false;\n"
     "  return S_OK;\n"
     "}\n",
     nullptr, kBlockStorage},
    {"the block storage's state without its m_cs",
     "HRESULT CBlockStorage::Reload() {\n"
     "  m_headerCached = false;\n"
     "  return S_OK;\n"
     "}\n",
     "writing variable 'm_headerCached' requires holding mutex 'm_cs'", kBlockStorage},
    {"a piece of the block storage run without its m_cs",
     "HRESULT CBlockStorage::Reload() {\n"
     "  TrimFile();\n"
     "  return S_OK;\n"
     "}\n",
     "calling function 'TrimFile' requires holding mutex 'm_cs'", kBlockStorage},
    // The block storage's pieces guard their state by the storage's m_cs, which they
    // borrow as m_lock: a method reached from outside asserts it.
    {"the redo writer's state under the storage's lock",
     "void CRedoWriter::Applied() {\n"
     "  m_lock.AssertHeld();\n"
     "  m_unsynced = false;\n"
     "}\n",
     nullptr, kBlockStorage},
    {"the redo writer's state without the storage's lock", "void CRedoWriter::Applied() { m_unsynced = false; }\n",
     "writing variable 'm_unsynced' requires holding mutex 'm_lock'", kBlockStorage},
    {"the write-back's state under the storage's lock",
     "void CBlockWriteBack::Reset() {\n"
     "  m_lock.AssertHeld();\n"
     "  m_owed = false;\n"
     "}\n",
     nullptr, kBlockStorage},
    {"the write-back's state without the storage's lock", "void CBlockWriteBack::Reset() { m_owed = false; }\n",
     "writing variable 'm_owed' requires holding mutex 'm_lock'", kBlockStorage},
    {"the slot cache's state under the storage's lock",
     "void CBlockSlotCache::Trim() {\n"
     "  platform::AutoLock lock(m_lock);\n"
     "  if (m_dirty == 0) return;\n"
     "}\n",
     nullptr, kBlockStorage},
    {"the slot cache's state without the storage's lock",
     "void CBlockSlotCache::Trim() {\n"
     "  if (m_dirty == 0) return;\n"
     "}\n",
     "reading variable 'm_dirty' requires holding mutex 'm_lock'", kBlockStorage},
    {"the storage's header through the allocator under the storage's lock",
     "HRESULT CBlockAllocator::WriteHeader() {\n"
     "  m_lock.AssertHeld();\n"
     "  return m_header.blockLength ? S_OK : E_FAIL;\n"
     "}\n",
     nullptr, kBlockStorage},
    {"the storage's header through the allocator without the storage's lock",
     "HRESULT CBlockAllocator::WriteHeader() { return m_header.blockLength ? S_OK : E_FAIL; }\n",
     "reading variable 'm_header' requires holding mutex 'm_lock'", kBlockStorage},
};

struct Result {
  int exitCode = -1;
  std::string output;
};

Result RunCheck(const std::vector<std::string>& args) {
  ChildProcess child = ChildProcess::Start(VANTYX_PYTHON, args);
  Result result;
  for (const std::string& line : child.ReadToEnd()) result.output += line + "\n";
  const int status = child.Wait(std::chrono::minutes(2));
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

Result CheckTree(const std::string& root) { return RunCheck({VANTYX_CHECK_LOCK_ORDER, root}); }

// All sources in one run (the check compiles them side by side); what it says of each
// file ends with the line that refuses it.
TEST(CheckLockOrderTest, EachPlantedSourceIsAcceptedOrRefusedForItsReason) {
  TempRoot root;
  std::vector<std::string> files;
  for (const PlantedSource& source : kSources) {
    files.push_back(root / ("planted_" + std::to_string(files.size()) + ".cpp"));
    PutFile(files.back(), "#include \"" + std::string(source.header) + "\"\n" + source.body);
  }
  std::vector<std::string> args = {VANTYX_CHECK_LOCK_ORDER, VANTYX_SOURCE_DIR};
  args.insert(args.end(), files.begin(), files.end());
  const Result result = RunCheck(args);
  EXPECT_EQ(result.exitCode, 1) << result.output;
  for (size_t n = 0; n < files.size(); ++n) {
    const PlantedSource& source = kSources[n];
    const size_t refused = result.output.find("check-lock-order: " + files[n] + " refused");
    if (!source.reason) {
      EXPECT_EQ(refused, std::string::npos) << source.name << "\n" << result.output;
      continue;
    }
    ASSERT_NE(refused, std::string::npos) << source.name << "\n" << result.output;
    const size_t said = result.output.rfind(" refused\n", refused);
    const std::string own =
        result.output.substr(said == std::string::npos ? 0 : said, refused - (said == std::string::npos ? 0 : said));
    EXPECT_NE(own.find(files[n]), std::string::npos) << source.name << "\n" << own;
    EXPECT_NE(own.find(source.reason), std::string::npos) << source.name << "\n" << own;
  }
}

// Units of a tree of its own, on the analysis' attributes alone: one reads its member
// under the lock that guards it, one without.
const char kLockedRead[] =
    "struct __attribute__((capability(\"mutex\"))) CLock {\n"
    "  void Enter() __attribute__((acquire_capability()));\n"
    "  void Leave() __attribute__((release_capability()));\n"
    "};\n"
    "struct CUnit {\n"
    "  CLock m_cs;\n"
    "  int m_n __attribute__((guarded_by(m_cs))) = 0;\n"
    "  int Read() {\n"
    "    m_cs.Enter();\n"
    "    const int n = m_n;\n"
    "    m_cs.Leave();\n"
    "    return n;\n"
    "  }\n"
    "};\n";
const char kUnlockedRead[] =
    "struct __attribute__((capability(\"mutex\"))) CLock {};\n"
    "struct CUnit {\n"
    "  CLock m_cs;\n"
    "  int m_n __attribute__((guarded_by(m_cs))) = 0;\n"
    "  int Read() { return m_n; }\n"
    "};\n";

// Every unit of the storage service and the engine is checked, a new one too; other
// folders are not.
TEST(CheckLockOrderTest, EveryUnitOfTheStorageFoldersIsChecked) {
  TempRoot root;
  std::filesystem::create_directories(root / "storage/service");
  std::filesystem::create_directories(root / "storage/engine/blocks");
  std::filesystem::create_directories(root / "common");
  PutFile(root / "storage/service/unit.cpp", kLockedRead);
  PutFile(root / "common/unit.cpp", kUnlockedRead);
  Result result = CheckTree(root.Path());
  EXPECT_EQ(result.exitCode, 0) << result.output;

  PutFile(root / "storage/engine/blocks/new_unit.cpp", kUnlockedRead);
  PutFile(root / "storage/service/new_unit.cpp", kUnlockedRead);
  result = CheckTree(root.Path());
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_NE(result.output.find("storage/engine/blocks/new_unit.cpp refused"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("storage/service/new_unit.cpp refused"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("common/unit.cpp"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("storage/service/unit.cpp refused"), std::string::npos) << result.output;
}

}  // namespace

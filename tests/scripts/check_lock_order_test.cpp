// The lock-order check run on planted sources: each defines one member of the storage
// manager or of an account storage that takes the real annotated locks, in the right order
// or in a wrong one.
#include <gtest/gtest.h>
#include <sys/wait.h>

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
  const char* body;    // a definition of a member, after the includes
  const char* reason;  // a piece of the analysis' refusal; null when the source passes
};

const PlantedSource kSources[] = {
    {"the manager mutex, then m_cs",
     "void CServiceStorageManager::ReleaseAll() {\n"
     "  const CMutexHold hold(m_hMutex.get(), nullptr, {});\n"
     "  platform::AutoLock lock(m_cs);\n"
     "  m_storages.clear();\n"
     "}\n",
     nullptr},
    {"m_cs, then the manager mutex",
     "void CServiceStorageManager::ReleaseAll() {\n"
     "  platform::AutoLock lock(m_cs);\n"
     "  const CMutexHold hold(m_hMutex.get(), nullptr, {});\n"
     "  m_storages.clear();\n"
     "}\n",
     "mutex 'm_hMutex' must be acquired before 'm_cs'"},
    {"the account list without m_cs",
     "void CServiceStorageManager::ReleaseAll() { m_storages.clear(); }\n",
     "requires holding mutex 'm_cs'"},
    {"a wait for the accounts' mutexes under m_cs",
     "void CServiceStorageManager::ReleaseAll() {\n"
     "  platform::AutoLock lock(m_cs);\n"
     "  (void)Reload();\n"
     "}\n",
     "cannot call function 'Reload' while mutex 'm_cs' is held"},
    {"an account's m_cs, then its mutex",
     "void CServiceStorage::ReleaseAll() {\n"
     "  platform::AutoLock lock(m_cs);\n"
     "  const CMutexHold hold(m_hMutex.get(), nullptr, m_name);\n"
     "}\n",
     "mutex 'm_hMutex' must be acquired before 'm_cs'"},
};

struct Result {
  int exitCode = -1;
  std::string output;
};

Result Check(const std::string& file) {
  ChildProcess child = ChildProcess::Start(VANTYX_PYTHON, {VANTYX_CHECK_LOCK_ORDER, VANTYX_SOURCE_DIR, file});
  Result result;
  for (const std::string& line : child.ReadToEnd()) result.output += line + "\n";
  const int status = child.Wait(std::chrono::minutes(2));
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

TEST(CheckLockOrderTest, EachPlantedSourceIsAcceptedOrRefusedForItsReason) {
  TempRoot root;
  for (const PlantedSource& source : kSources) {
    const std::string file = root / "planted.cpp";
    PutFile(file, std::string("#include \"storage/service/service_storage_manager.h\"\n") + source.body);
    const Result result = Check(file);
    if (!source.reason) {
      EXPECT_EQ(result.exitCode, 0) << source.name << "\n" << result.output;
    } else {
      EXPECT_EQ(result.exitCode, 1) << source.name << "\n" << result.output;
      EXPECT_NE(result.output.find(source.reason), std::string::npos) << source.name << "\n" << result.output;
    }
  }
}

}  // namespace

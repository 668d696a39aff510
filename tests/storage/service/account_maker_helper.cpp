// A program of a member that makes accounts, for the tests of accounts at scale and of each
// user's limit: it opens the storage manager in-process, as a program does, prints
// "ready", then answers one line per command. Started by root with the arguments UID GID,
// it runs as that user first.
//   limit N            sets its soft limit of open descriptors to N -> "limit N"
//   raise              raises it to the hard one, as the programs do at their start ->
//                      "raised SOFT"
//   create PATH        makes a new database file PATH -> "created HR"
//   open PATH          opens the database file PATH -> "opened HR"
//   make PREFIX N T    adds the accounts PREFIX0 .. PREFIX<N-1> from T threads at once
//                      -> "made K HR": K accounts made, HR the first failure (0 for none)
//   permember N        makes each user's limit of accounts N -> "permember N"
//   mark KEY NAME      makes its own mark of account NAME numbered KEY, as a create would
//                      -> "mark RESULT" (made, own, others, failed)
//   remove PATH        unlinks PATH -> "removed ERRNO" (0: removed)
//   rename PATH TO     renames PATH to TO -> "renamed ERRNO"
//   threads            -> the threads it runs, decimal
//   fds                -> the descriptors it holds, decimal
// It exits at the end of its input.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/streams/file_stream.h"
#include "platform/base/convert.h"
#include "platform/proc/process_limits.h"
#include "storage/engine/streams/file_system.h"
#include "storage/service/account_marks.h"
#include "storage/service/service_storage_manager.h"
#include "storage/service/storage_database_file.h"
#include "tests/support/group_member.h"
#include "tests/support/open_descriptors.h"
#include "tests/support/thread_sync.h"

namespace {

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%X", static_cast<unsigned>(hr));
  return text;
}

// Each thread adds every T-th account; the first failure stops them all.
std::string Make(IServiceStorageManager* manager, const std::string& prefix, int count, int threads) {
  std::atomic<int> made{0};
  std::atomic<HRESULT> failure{S_OK};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = t; i < count && failure.load() == S_OK; i += threads) {
        const std::u16string name = platform::Utf8ToUtf16(prefix + std::to_string(i));
        const HRESULT hr = manager->CreateStorage(name.c_str());
        if (FAILED(hr)) {
          HRESULT none = S_OK;
          failure.compare_exchange_strong(none, hr);
        } else {
          ++made;
        }
      }
    });
  }
  for (std::thread& w : workers) w.join();
  return "made " + std::to_string(made.load()) + " " + (failure.load() == S_OK ? "0" : Hex(failure.load()));
}

// The marks of the database at PATH, as its open names it.
std::string Mark(const std::string& path, const std::string& key, const std::string& name) {
  auto file = platform::ComPtr<CFileStream>::Attach(new CFileStream);
  auto root = platform::ComPtr<CFileSystem>::Attach(new CFileSystem);
  if (!file->InitData(FILESTREAM_READ | FILESTREAM_WRITE | FILESTREAM_SHARE_READ | FILESTREAM_SHARE_WRITE,
                      platform::Utf8ToUtf16(path).c_str()) ||
      FAILED(root->InitData(file.Get())))
    return "failed";
  std::string database;
  UINT64 id = 0;
  if (!root->DatabaseName(&database, &id)) return "failed";
  switch (CAccountMarks(database, id).Make(platform::Utf8ToUtf16(key), platform::Utf8ToUtf16(name))) {
    case CAccountMarks::Made::kMade: return "made";
    case CAccountMarks::Made::kOwn: return "own";
    case CAccountMarks::Made::kOthers: return "others";
    case CAccountMarks::Made::kFailed: return "failed";
  }
  return "failed";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && !testing_support::BecomeUserOfArguments(argc, argv)) return 2;
  platform::ComPtr<CServiceStorageManager> manager;
  std::string database;
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "limit") {
      rlimit limit{};
      ::getrlimit(RLIMIT_NOFILE, &limit);
      words >> limit.rlim_cur;
      ::setrlimit(RLIMIT_NOFILE, &limit);
      std::cout << "limit " << limit.rlim_cur << std::endl;
    } else if (command == "raise") {
      std::cout << "raised " << platform::RaiseDescriptorLimit() << std::endl;
    } else if (command == "create") {
      std::string path;
      words >> path;
      std::cout << "created " << Hex(CreateDataBaseFile(platform::Utf8ToUtf16(path))) << std::endl;
    } else if (command == "open") {
      std::string path;
      words >> path;
      manager = platform::ComPtr<CServiceStorageManager>::Attach(CServiceStorageManager::Create());
      database = path;
      std::cout << "opened " << Hex(manager->InitData(platform::Utf8ToUtf16(path).c_str())) << std::endl;
    } else if (command == "make") {
      std::string prefix;
      int count = 0, threads = 1;
      words >> prefix >> count >> threads;
      std::cout << (manager ? Make(manager.Get(), prefix, count, threads) : "no manager") << std::endl;
    } else if (command == "permember") {
      size_t limit = 0;
      words >> limit;
      SetAccountsPerMemberForTest(limit);
      std::cout << "permember " << limit << std::endl;
    } else if (command == "mark") {
      std::string key, name;
      words >> key >> name;
      std::cout << "mark " << Mark(database, key, name) << std::endl;
    } else if (command == "remove") {
      std::string path;
      words >> path;
      std::cout << "removed " << (::unlink(path.c_str()) == 0 ? 0 : errno) << std::endl;
    } else if (command == "rename") {
      std::string path, to;
      words >> path >> to;
      std::cout << "renamed " << (::rename(path.c_str(), to.c_str()) == 0 ? 0 : errno) << std::endl;
    } else if (command == "threads") {
      std::cout << testing_support::ThreadsOfThisProcess() << std::endl;
    } else if (command == "fds") {
      std::cout << testing_support::OpenDescriptors() << std::endl;
    } else {
      std::cout << "unknown" << std::endl;
    }
  }
  manager.Reset();
  return 0;
}

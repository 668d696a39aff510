// The service's rebuild of its account sessions, with its own code: the provider starts on
// a database of 100 accounts, and its worker's first pass, which finds a count other than
// the one its sessions were built from, opens the storage again and looks at every account
// (RecreateAccountServices); beside it the same on a database of one account. The accounts
// hold no credentials, so that no session connects anywhere: the figure is the storage's
// part of a rebuild. The time runs from Start until the provider opens the last account
// (its mutex's object file is made; the provider lets the account go again at once, as it
// cannot log in), and the provider is shut down outside it. The sides alternate; the table
// gives the machine's load.
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/side_by_side.h"
#include "bench/storage_bench_sides.h"
#include "common/module/app_data_folder.h"
#include "platform/base/convert.h"
#include "platform/fs/roots.h"
#include "platform/kobj/object_directory.h"
#include "service_provider/windows_service_provider.h"
#include "storage/service/storage_mutex.h"
#include "tests/support/temp_root.h"

namespace {

using platform::ComPtr;
namespace fs = std::filesystem;

std::string Load() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

std::u16string AccountName(int i) {
  std::string name = "account";
  name += std::to_string(i);
  return platform::Utf8ToUtf16(name + "@example.com");
}

std::string DataFolder() {
  WCHAR* path = nullptr;
  if (!GetAppDataFolder(&path) || !path) storage_bench::Fail("the data folder");
  const std::string folder = platform::Utf16ToUtf8(path);
  delete[] path;
  return folder;
}

// A database of `accounts` accounts in a folder of its own, moved to the data folder for a
// side's pass and back after it.
std::string MakeDataBase(const std::string& root, int accounts) {
  const std::string folder = root + "/accounts-" + std::to_string(accounts);
  fs::create_directories(folder);
  storage_bench::DataBaseFile file;
  file.Open(folder, true);
  for (int i = 0; i < accounts; ++i)
    storage_bench::Check(file.manager->CreateStorage(AccountName(i).c_str()), "add an account");
  return folder;
}

double Rebuild(const std::string& stored, const std::string& data, int accounts) {
  fs::remove_all(data);
  fs::rename(stored, data);
  const std::string last = platform::KernelObjectFileName(AccountMutexName(AccountName(accounts - 1)));
  const int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, platform::KernelObjectDirectory().c_str(), IN_CREATE) < 0)
    storage_bench::Fail("a watch on the kernel-object directory");
  auto provider = ComPtr<CVantyxWindowsServiceProvider>::Attach(new CVantyxWindowsServiceProvider);
  const double ms = bench::Milliseconds([&] {
    storage_bench::Check(provider->Start(0, nullptr), "start the provider");
    alignas(inotify_event) char buffer[16 * 1024];
    for (bool made = false; !made;) {
      const ssize_t n = ::read(watch, buffer, sizeof buffer);
      if (n <= 0) storage_bench::Fail("the watch on the kernel-object directory");
      for (ssize_t at = 0; at < n && !made;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += ssize_t(sizeof(inotify_event) + event->len);
        made = event->len && last == event->name;
      }
    }
  });
  ::close(watch);
  provider->Shutdown();
  provider.Reset();
  fs::rename(data, stored);
  return ms;
}

}  // namespace

int main() {
  const testing_support::TempRoot root;  // removed on every way out
  fs::create_directories(platform::CommonDocumentsFolder());
  const std::string data = DataFolder();
  const std::string one = MakeDataBase(root.Path(), 1);
  const std::string hundred = MakeDataBase(root.Path(), 100);
  const std::string before = Load();
  bench::PassTable table;
  for (int pass = 0; pass < bench::Passes(); ++pass) {
    table.RunPass("session rebuild", pass,
                  {{"100 accounts", [&] { return Rebuild(hundred, data, 100); }},
                   {"1 account", [&] { return Rebuild(one, data, 1); }}});
  }
  table.Print("The service's rebuild of its sessions (accounts without credentials); load average (1, 5, 15 min) "
              "at the start " + before + ", at the end " + Load());
  return 0;
}

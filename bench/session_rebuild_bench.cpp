// The service's rebuild of its account sessions, with its own code: the provider starts on
// a database of 100 accounts, and its worker's first pass, which finds a count other than
// the one its sessions were built from, opens the storage again and looks at every account
// (RecreateAccountServices); beside it the same on a database of one account. The accounts
// hold no credentials, so that no session connects anywhere: the figure is the storage's
// part of a rebuild. The time runs from Start until the provider holds the last account
// open (its mutex held), and the provider is shut down outside it. The sides alternate;
// the table gives the machine's load.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/side_by_side.h"
#include "bench/storage_bench_sides.h"
#include "common/module/app_data_folder.h"
#include "platform/base/convert.h"
#include "platform/fs/roots.h"
#include "platform/kobj/named_mutex.h"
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
  const std::u16string last = AccountMutexName(AccountName(accounts - 1));
  auto provider = ComPtr<CVantyxWindowsServiceProvider>::Attach(new CVantyxWindowsServiceProvider);
  const double ms = bench::Milliseconds([&] {
    storage_bench::Check(provider->Start(0, nullptr), "start the provider");
    while (!platform::NamedMutex::OpenExisting(last)) std::this_thread::sleep_for(std::chrono::microseconds(200));
  });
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

// Child process for the account storage tests: a second program on the same database.
// One answer line per command line on stdin (UTF-8):
//   init <folder>   ServiceStorageInitialize through the module's loader -> "init <result>"
//   watch           handles "ServiceStorageManagerEventCreate" on the manager -> "watching"
//   lock <account>  Lock(kWrite) on the account, waiting as long as it takes -> "locked <result>"
//   unlock          Unlock(kWrite) -> "unlocked <result>"
//   quit            ServiceStorageUninitialize, exit
// On each creation event it prints, for every account, one line
//   "event <account> <setting>=<value> ... folders <id>:<name>:<path>:<send>:<disable>,..."
// read under the account's reloading lock.
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "common/interfaces/service_storage_manager_interface.h"
#include "common/module/storage_loader.h"
#include "common/settings/out_text.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/base/convert.h"

namespace {

using platform::ComPtr;

// Guards std::cout so each Answer line is written whole, whether it comes from the command loop or
// from OnCreate.
std::mutex g_output;

// std::endl flushes each line, so the parent reading the pipe gets every answer as soon as it is
// made.
void Answer(const std::string& line) {
  std::lock_guard<std::mutex> guard(g_output);
  std::cout << line << std::endl;
}

std::string Utf8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

// A failed read gives "(none)". A setting that exists but is empty prints nothing after the equals
// sign, as with vnq= in the test's expected line.
std::string Text(ISmartStore* s, DWORD id) {
  OutText out;
  return SUCCEEDED(s->GetString(id, nullptr, &out.pszText, &out.cchText)) ? Utf8(out.Str()) : "(none)";
}

std::string UInt(ISmartStore* s, DWORD id) {
  UINT value = 0;
  return SUCCEEDED(s->GetUInt(id, nullptr, &value)) ? std::to_string(value) : "(none)";
}

std::string Int(ISmartStore* s, DWORD id) {
  INT value = 0;
  return SUCCEEDED(s->GetInt(id, nullptr, &value)) ? std::to_string(value) : "(none)";
}

// Walks list 0x20012 with GetFirstItem and GetNextItem until one returns FALSE. Each item key is
// the id for three GetStringAt reads and one GetUIntAt read, and entries are joined by commas,
// e.g. "1:a:b:c:0,2:d:e:f:0". A list with no items gives an empty string.
std::string Folders(ISmartStore* s) {
  std::string line;
  OutText key;
  for (BOOL more = s->GetFirstItem(0x20012, nullptr, &key.pszText, &key.cchText); more;
       more = s->GetNextItem(&key.pszText, &key.cchText)) {
    const std::u16string id = key.Str();
    std::string fields;
    for (DWORD field : {0x20013u, 0x20014u, 0x20015u}) {
      OutText text;
      fields += SUCCEEDED(s->GetStringAt(field, nullptr, id.c_str(), &text.pszText, &text.cchText))
                    ? Utf8(text.Str())
                    : "(none)";
      fields += ":";
    }
    // GetUIntAt's result is not checked, so a failed read leaves 9 here and prints 9 rather than 0
    // or 1.
    UINT disable = 9;
    s->GetUIntAt(0x20016, nullptr, id.c_str(), &disable);
    if (!line.empty()) line += ',';
    line += Utf8(id);
    line += ':';
    line += fields;
    line += std::to_string(disable);
  }
  return line;
}

// Each early failure returns a short "event (...)" text, so the parent still gets one line per
// account. If GetSetting fails, the stream stays empty and Answer prints a blank line.
std::string Describe(IServiceStorageManager* manager, DWORD index) {
  OutText name;
  if (FAILED(manager->GetStorageName(index, &name.pszText, &name.cchText))) return "event (no name)";
  ComPtr<IServiceStorage> storage;
  if (FAILED(manager->GetStorage(name.pszText, 0, storage.Put()))) return "event (no storage)";
  if (FAILED(storage->Lock(StorageLockMode::kReload))) return "event (no lock)";
  std::ostringstream line;
  ComPtr<ISmartStore> s;
  if (storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, s.Put(), 0) && s) {
    // The three log values follow log= with no separator, so values 1, 1 and 1 appear as log=111.
    line << "event " << Utf8(name.Str()) << " email=" << Text(s.Get(), 0x10001)
         << " accesscode=" << Text(s.Get(), 0x10012) << " password=" << Text(s.Get(), 0x10002)
         << " mac=" << Text(s.Get(), 0x10003) << " user=" << Text(s.Get(), 0x10006)
         << " computer=" << Text(s.Get(), 0x10007) << " vnq=" << Text(s.Get(), 0x10008)
         << " default=" << UInt(s.Get(), 0x10015) << " download=" << Text(s.Get(), 0x20003)
         << " log=" << UInt(s.Get(), 0x1000b) << UInt(s.Get(), 0x1000c) << UInt(s.Get(), 0x1000d)
         << " status=" << UInt(s.Get(), 0x1000e) << " flags=" << UInt(s.Get(), 0x20002)
         << " max_id=" << Int(s.Get(), 0x20011) << " disable=" << UInt(s.Get(), 0x10011)
         << " folders " << Folders(s.Get());
  }
  // Reached only after Lock succeeded, so each kReload lock taken above is released once.
  storage->Unlock(StorageLockMode::kReload);
  return line.str();
}

// Reads the count under the manager's kReload lock and releases that lock, then prints one
// Describe line for each index from 0 to count-1. Each Describe call takes that storage's own
// lock.
HRESULT OnCreate(void*, IEvent*) {
  IServiceStorageManager* raw = nullptr;
  CallServiciceStorageGetManager(&raw);
  auto manager = ComPtr<IServiceStorageManager>::Attach(raw);
  if (!manager) return E_FAIL;
  const bool locked = SUCCEEDED(manager->Lock(StorageLockMode::kReload));
  const DWORD count = manager->GetStorageCount();
  if (locked) manager->Unlock(StorageLockMode::kReload);
  for (DWORD i = 0; i < count; ++i) Answer(Describe(manager.Get(), i));
  return S_OK;
}

}  // namespace

int main() {
  // The parent waits for this line before it sends commands.
  Answer("ready");
  // Keeps the storage taken by lock so a later unlock acts on it. An unlock with no storage held
  // answers with E_FAIL's number.
  ComPtr<IServiceStorage> locked;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "init") {
      std::string folder;
      // std::ws drops the spaces after the command, and getline keeps the rest, inner spaces
      // included, as the folder name.
      std::getline(words >> std::ws, folder);
      // The HRESULT prints as a decimal number, so success reads "init 0", which the test expects.
      Answer("init " + std::to_string(CallServiceStorageInitialize(platform::Utf8ToUtf16(folder).c_str())));
    } else if (command == "watch") {
      IServiceStorageManager* raw = nullptr;
      CallServiciceStorageGetManager(&raw);
      auto manager = ComPtr<IServiceStorageManager>::Attach(raw);
      HRESULT hr = manager ? manager->AddEventHandler(kServiceStorageManagerEventCreate, OnCreate, nullptr) : E_FAIL;
      Answer(SUCCEEDED(hr) ? "watching" : "watch failed");
    } else if (command == "lock") {
      std::string account;
      std::getline(words >> std::ws, account);
      IServiceStorageManager* raw = nullptr;
      CallServiciceStorageGetManager(&raw);
      auto manager = ComPtr<IServiceStorageManager>::Attach(raw);
      HRESULT hr = manager ? manager->GetStorage(platform::Utf8ToUtf16(account).c_str(), 0, locked.Put()) : E_FAIL;
      // Lock is tried only when GetStorage succeeded, and the answer carries whichever HRESULT
      // came last.
      if (SUCCEEDED(hr)) hr = locked ? locked->Lock(StorageLockMode::kWrite) : E_FAIL;
      Answer("locked " + std::to_string(hr));
    } else if (command == "unlock") {
      Answer("unlocked " + std::to_string(locked ? locked->Unlock(StorageLockMode::kWrite) : E_FAIL));
    } else if (command == "quit") {
      IServiceStorageManager* raw = nullptr;
      CallServiciceStorageGetManager(&raw);
      auto manager = ComPtr<IServiceStorageManager>::Attach(raw);
      // Removing the handler here means OnCreate is no longer registered when uninitialise runs
      // below.
      if (manager) manager->RemoveEventHandler(kServiceStorageManagerEventCreate, OnCreate);
      break;
    } else {
      // An empty input line answers "unknown " with nothing after it.
      Answer("unknown " + command);
    }
  }
  // Runs on quit and at end of input alike; the held storage is released before
  // CallServiceStorageUninitialize.
  locked.Reset();
  CallServiceStorageUninitialize();
  return 0;
}

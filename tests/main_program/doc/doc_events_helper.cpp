// Child process for the document tests: another program on the same account. argv[1] is
// the account. One answer line per command line on stdin:
//   watch <event>   prints "seen <event>" whenever the event fires -> "watching"
//   raise <event>   raises the event once on the account -> "raised"
//   storm           raises the account's data and sync events without pause -> "storming"
//   calm            stops the storm -> "calm"
//   hold            opens the account's running mutex and keeps it -> "holding"
//   lock            takes the account's lock to write -> "locked <result>"
//   unlock          releases it -> "unlocked <result>"
//   quit            exits
#include <atomic>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/events/event.h"
#include "common/interfaces/service_storage_manager_interface.h"
#include "common/module/app_data_folder.h"
#include "common/module/storage_loader.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/base/convert.h"
#include "platform/kobj/named_mutex.h"

namespace {

using platform::ComPtr;

std::mutex g_output;

void Answer(const std::string& line) {
  std::lock_guard<std::mutex> guard(g_output);
  std::cout << line << std::endl;
}

HRESULT Seen(void*, IEvent* event) {
  Answer("seen " + platform::Utf16ToUtf8(event->GetName()));
  return 0;
}

void Raise(IServiceStorage* storage, const std::u16string& name) {
  auto event = ComPtr<Utility::CEvent>::Attach(new Utility::CEvent);
  if (SUCCEEDED(event->Initialize(nullptr, name.c_str()))) storage->Dispatch(event.Get());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::u16string account = platform::Utf8ToUtf16(argv[1]);
  WCHAR* folder = nullptr;
  if (!GetAppDataFolder(&folder)) return 3;
  const LONG init = CallServiceStorageInitialize(folder);
  delete[] folder;
  ComPtr<IServiceStorageManager> manager;
  ComPtr<IServiceStorage> storage;
  if (init != 0 || CallServiciceStorageGetManager(manager.Put()) != 0 || !manager ||
      FAILED(manager->GetStorage(account.c_str(), 0, storage.Put())) || !storage)
    return 4;
  std::atomic<bool> stop{false};
  std::thread storm;
  std::unique_ptr<platform::NamedMutex> running;
  std::u16string watched;
  Answer("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("watch ", 0) == 0) {
      watched = platform::Utf8ToUtf16(line.substr(6));
      storage->AddEventHandler(watched.c_str(), Seen, nullptr);
      Answer("watching");
    } else if (line.rfind("raise ", 0) == 0) {
      Raise(storage.Get(), platform::Utf8ToUtf16(line.substr(6)));
      Answer("raised");
    } else if (line == "storm" && !storm.joinable()) {
      storm = std::thread([&] {
        const char16_t* names[] = {kServiceStorageEventSMS, kServiceStorageEventSynchronzeRunning,
                                   kServiceStorageEventSynchronzeSMSFinish, kServiceStorageEventLogin,
                                   kServiceStorageEventContact, kServiceStorageEventLogout};
        for (size_t i = 0; !stop; ++i) Raise(storage.Get(), names[i % std::size(names)]);
      });
      Answer("storming");
    } else if (line == "calm") {
      stop = true;
      if (storm.joinable()) storm.join();
      stop = false;
      Answer("calm");
    } else if (line == "hold") {
      running = platform::NamedMutex::OpenOrCreate(u"Global\\ServiceStorageAccount-Running-" + account);
      Answer(running ? "holding" : "failed");
    } else if (line == "lock") {
      Answer("locked " + std::to_string(storage->Lock(StorageLockMode::kWrite)));
    } else if (line == "unlock") {
      Answer("unlocked " + std::to_string(storage->Unlock(StorageLockMode::kWrite)));
    } else if (line == "quit") {
      break;
    } else {
      Answer("unknown");
    }
  }
  stop = true;
  if (storm.joinable()) storm.join();
  if (!watched.empty()) storage->RemoveEventHandler(watched.c_str(), Seen);
  storage.Reset();
  manager.Reset();
  CallServiceStorageUninitialize();
  return 0;
}

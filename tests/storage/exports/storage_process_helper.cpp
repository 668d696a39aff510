// Child process for the multi-process storage tests. It loads the storage library and
// answers one line per command line on stdin (names and folders are UTF-8):
//   init <folder>          ServiceStorageInitialize          -> "init <result>"
//   create <folder>        ServiceStorageCreate              -> "create <result>"
//   add <account>          CreateStorage under Lock(kWrite)       -> "add <hr>"
//   addmany <prefix> <n>   n accounts <prefix>0 .. <prefix>n-1, each in a Lock(kWrite) scope of
//                          its own                           -> "addmany <hr>"
//   rename <account> <n>   n Lock(kWrite) scopes, the k-th setting the account's user name to
//                          UserNameText(k), Unlock(kWrite)         -> "rename <hr>"
//   count                  GetStorageCount                   -> "count <n>"
//   names                  the account names, in order       -> "names <a> <b> ..."
//   watch <account>        prints "event <name>" whenever the account's SMS event fires
//   begin <account> <n> <w> Lock(kWrite) and the records of "sms <account> <n> <w>", with
//                          no Unlock: the scope stays open until the process ends -> "begun <hr>"
//   hold <account>         keeps a reference to the account, so that it is never let go -> "hold <hr>"
//   sms <account> <n> [w]  Lock(kWrite), n SMS records appended to sms-0 (created when
//                          missing), Unlock(kWrite), the SMS event raised -> "sms <hr>";
//                          with w, each text is "message <i> w<w> t " and w letters after it
//   sms <account> <n> <w> <tag>
//                          the same, the texts "message <i> w<w> t<tag> ..." (no spaces in <tag>)
//   import <account> <kind> <n> <tag>
//                          Lock(kWrite), n records of kind sms or contact as an import writes
//                          them (the texts ImportTexts(kind, i, <tag>), an SMS's time
//                          kImportTime + i s), flushed -> "wrote <hr>"; then, at the next line on
//                          stdin, Unlock(kWrite) -> "import <hr> <ms the Unlock took>"
//   verify <account> <kind> <tag>
//                          Lock(kRead): how many records the table of that kind holds, and how
//                          many hold every field "import" wrote at their index
//                          -> "verify <count> <matching>"
//   check <account>        Lock(kRead): the record count of sms-0, and how many texts are not
//                          whole by the form "sms" writes -> "check <count> <not whole>"
//   tags <account>         the same, and the records of each tag
//                          -> "tags <count> <not whole> <tag>:<n> ..."
//   read <account>         Lock(kRead): record count of sms-0, and whether the database object
//                          is another one than at the last read -> "read <count> new|same"
//   take <account>         GetStorage with STORAGE_GET_TAKEN_AT_ONCE, the storage kept; on
//                          success it holds the lock until "unlock <account> 1" -> "take <hr>"
//   lock <account> [f]     Lock(f), f 6 when not given       -> "locked <hr>"
//   unlock <account> [f]   Unlock(f), f 6 when not given     -> "unlocked <hr>"
//   mlock <f>              the manager's Lock(f)             -> "mlocked <hr>"
//   munlock <f>            the manager's Unlock(f)           -> "munlocked <hr>"
//   setname <account> <t>  SetString of the account's user name, no lock taken -> "setname <hr>"
//   getname <account>      GetString of the account's user name, no lock taken
//                          -> "getname <text>", "getname <hr>" on failure
//   setpass <account> <t>  SetString of the account's password, no lock taken -> "setpass <hr>"
//   code <account> <p>     GetAccessCode with password p, no lock taken
//                          -> "code <16 characters>", "code -1" on failure
//   authorize <account> <c> Authorize with access code c, no lock taken -> "authorize <0|1>"
//   openall                every listed account handed out, Lock(kReload), its setting document
//                          read -> "openall <listed> <failed>[ <first that failed>]"
//   quit                   ServiceStorageUninitialize, exit
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/db/field_text.h"
#include "common/events/event.h"
#include "common/settings/out_text.h"
#include "common/vocabulary/record_fields.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "storage/service/account_kinds.h"
#include "storage/service/setting_keys.h"
#include "tests/storage/exports/import_records.h"
#include "tests/storage/exports/storage_library.h"
#include "tests/storage/exports/user_name_text.h"

namespace {

using platform::ComPtr;

using storage_process::kUserNameId;

std::mutex g_output;

void Answer(const std::string& line) {
  std::lock_guard<std::mutex> guard(g_output);
  std::cout << line << std::endl;
}

std::string Hex(HRESULT hr) { return platform::Utf16ToUtf8(platform::Format(u"0x%x", DWORD(hr))); }

HRESULT OnEvent(void*, IEvent* event) {
  Answer("event " + platform::Utf16ToUtf8(event->GetName()));
  return S_OK;
}

ComPtr<IServiceStorageManager> Manager(const storage_library::Exports& exports) {
  IServiceStorageManager* manager = nullptr;
  exports.GetManager(&manager);
  return ComPtr<IServiceStorageManager>::Attach(manager);
}

ComPtr<IServiceStorage> Account(const storage_library::Exports& exports, const std::string& name) {
  ComPtr<IServiceStorage> storage;
  auto manager = Manager(exports);
  if (manager) manager->GetStorage(platform::Utf8ToUtf16(name).c_str(), 0, storage.Put());
  return storage;
}

// The text of the i-th record of an "sms" command: with a width or a tag, "w<width>
// t<tag> " and `width` letters follow.
std::u16string SmsText(int i, int width, const std::string& tag) {
  std::string text = "message " + std::to_string(i);
  if (width > 0 || !tag.empty())
    text += " w" + std::to_string(width) + " t" + tag + " " + std::string(size_t(width), char('a' + i % 26));
  return platform::Utf8ToUtf16(text);
}

// Whether `text` is one SmsText wrote whole; its tag in *tag. Read without copying the
// letters, which may be many.
bool WholeSmsText(const std::u16string& text, std::string* tag) {
  tag->clear();
  std::vector<std::string> words;  // "message", i, then "w<width>" and "t<tag>"
  size_t at = 0;
  while (words.size() < 4 && at <= text.size()) {
    const size_t space = std::min(text.find(u' ', at), text.size());
    std::string word;
    for (size_t k = at; k < space; ++k) {
      if (text[k] > 0x7e) return false;
      word += char(text[k]);
    }
    words.push_back(std::move(word));
    at = space + 1;
  }
  if (words.size() < 2 || words[0] != "message" || words[1].empty() ||
      words[1].find_first_not_of("0123456789") != std::string::npos)
    return false;
  const int i = std::atoi(words[1].c_str());
  if (words.size() == 2) return text == SmsText(i, 0, {});
  if (words.size() < 4 || words[2].size() < 2 || words[2][0] != 'w' || words[3].empty() || words[3][0] != 't')
    return false;
  const size_t width = size_t(std::atol(words[2].c_str() + 1));
  *tag = words[3].substr(1);
  const char16_t letter = char16_t('a' + i % 26);
  return text.size() - std::min(at, text.size()) == width && at <= text.size() &&
         std::all_of(text.begin() + std::ptrdiff_t(std::min(at, text.size())), text.end(),
                     [&](char16_t c) { return c == letter; });
}

// The records of the account's sms-0 under Lock(kRead): how many, how many are not whole,
// and how many carry each tag. False when the table does not open.
struct SmsTally {
  DWORD count = 0;
  DWORD broken = 0;
  std::map<std::string, DWORD> tags;
};
bool TallySms(IServiceStorage* storage, SmsTally* tally) {
  if (FAILED(storage->Lock(StorageLockMode::kRead))) return false;
  ComPtr<IDataBase> sms;
  const bool opened = storage->GetDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}, sms.Put(), 0);
  if (opened) {
    tally->count = sms->GetRecordCount();
    for (DWORD r = 0; r < tally->count; ++r) {
      std::string tag;
      if (FAILED(sms->MoveTo(DB_MOVE_BEGIN, LONG(r))) || !WholeSmsText(FieldText(sms.Get(), SMS_FIELD_TEXT), &tag))
        ++tally->broken;
      else if (!tag.empty())
        ++tally->tags[tag];
    }
  }
  storage->Unlock(StorageLockMode::kRead);
  return opened;
}

// The records of an "sms" command, in a lock scope the caller holds.
HRESULT WriteSms(IServiceStorage* storage, int count, int width, const std::string& tag) {
  HRESULT hr = storage->CreateDataBase(RECORD_KIND_SMS, RECORD_INDEX{0});
  ComPtr<IDataBase> sms;
  if (SUCCEEDED(hr) && !storage->GetDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}, sms.Put(), 0)) hr = E_FAIL;
  for (int i = 0; SUCCEEDED(hr) && i < count; ++i) {
    DWORD record = 0;
    hr = sms->AppendRecord(&record);
    if (SUCCEEDED(hr)) hr = sms->MoveTo(DB_MOVE_BEGIN, LONG(record));
    const std::u16string text = SmsText(i, width, tag);
    if (SUCCEEDED(hr)) hr = sms->SetFieldString(SMS_FIELD_TEXT, text.data(), DWORD(text.size()));
  }
  if (sms) sms->Flush();
  return hr;
}

HRESULT AppendSms(IServiceStorage* storage, int count, int width, const std::string& tag) {
  HRESULT hr = storage->Lock(StorageLockMode::kWrite);
  if (FAILED(hr)) return hr;
  hr = WriteSms(storage, count, width, tag);
  HRESULT unlocked = storage->Unlock(StorageLockMode::kWrite);
  if (FAILED(hr)) return hr;
  if (FAILED(unlocked)) return unlocked;
  Utility::CEvent* event = new Utility::CEvent();
  hr = event->Initialize(nullptr, kServiceStorageEventSMS);
  if (SUCCEEDED(hr)) hr = storage->Dispatch(event);
  event->Release();
  return hr;
}

ComPtr<ISmartStore> Setting(const storage_library::Exports& exports, const std::string& name) {
  ComPtr<ISmartStore> setting;
  auto storage = Account(exports, name);
  if (storage) storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0);
  return setting;
}

// A failed Lock, a failed reload included, holds nothing: Unlock follows a Lock that succeeded.
HRESULT AddAccount(IServiceStorageManager* manager, const std::string& name) {
  if (!manager) return E_UNEXPECTED;
  HRESULT hr = manager->Lock(StorageLockMode::kWrite);
  if (FAILED(hr)) return hr;
  hr = manager->CreateStorage(platform::Utf8ToUtf16(name).c_str());
  const HRESULT unlocked = manager->Unlock(StorageLockMode::kWrite);
  return FAILED(hr) ? hr : unlocked;
}

HRESULT Rename(IServiceStorage* storage, int count) {
  HRESULT hr = S_OK;
  for (int k = 1; SUCCEEDED(hr) && k <= count; ++k) {
    hr = storage->Lock(StorageLockMode::kWrite);
    if (FAILED(hr)) break;
    ComPtr<ISmartStore> setting;
    const std::u16string text = platform::Utf8ToUtf16(storage_process::UserNameText(k));
    hr = storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0)
             ? setting->SetString(kUserNameId, nullptr, text.c_str())
             : E_FAIL;
    const HRESULT unlocked = storage->Unlock(StorageLockMode::kWrite);
    if (SUCCEEDED(hr)) hr = unlocked;
  }
  return hr;
}

RECORD_KIND ImportKind(const std::string& word) { return word == "contact" ? RECORD_KIND_CONTACT : RECORD_KIND_SMS; }

// The records of an "import" command, in a lock scope the caller holds.
HRESULT Import(IServiceStorage* storage, RECORD_KIND kind, int count, const std::string& tag) {
  HRESULT hr = storage->CreateDataBase(kind, RECORD_INDEX{0});
  ComPtr<IDataBase> table;
  if (SUCCEEDED(hr) && !storage->GetDataBase(kind, RECORD_INDEX{0}, table.Put(), 0)) hr = E_FAIL;
  for (int i = 0; SUCCEEDED(hr) && i < count; ++i) {
    DWORD record = 0;
    hr = table->AppendRecord(&record);
    if (SUCCEEDED(hr)) hr = table->MoveTo(DB_MOVE_BEGIN, LONG(record));
    for (const auto& [field, text] : storage_process::ImportTexts(kind, i, tag)) {
      const std::u16string wide = platform::Utf8ToUtf16(text);
      if (SUCCEEDED(hr)) hr = table->SetFieldString(field, wide.data(), DWORD(wide.size()));
    }
    if (SUCCEEDED(hr) && kind == RECORD_KIND_SMS)
      hr = table->SetInt64(SMS_FIELD_TIME, storage_process::kImportTime + INT64(i) * 1000);
  }
  const HRESULT flushed = table ? table->Flush() : S_OK;
  return FAILED(hr) ? hr : flushed;
}

// How many records of the account's table of `kind` hold what Import wrote at their index.
std::string VerifyImport(IServiceStorage* storage, RECORD_KIND kind, const std::string& tag) {
  if (FAILED(storage->Lock(StorageLockMode::kRead))) return "verify none";
  ComPtr<IDataBase> table;
  std::string answer = "verify none";
  if (storage->GetDataBase(kind, RECORD_INDEX{0}, table.Put(), 0)) {
    const DWORD count = table->GetRecordCount();
    DWORD matching = 0;
    for (DWORD i = 0; i < count; ++i) {
      bool same = SUCCEEDED(table->MoveTo(DB_MOVE_BEGIN, LONG(i)));
      for (const auto& [field, text] : storage_process::ImportTexts(kind, int(i), tag))
        same = same && FieldText(table.Get(), field) == platform::Utf8ToUtf16(text);
      INT64 time = 0;
      if (same && kind == RECORD_KIND_SMS)
        same = SUCCEEDED(table->GetInt64(SMS_FIELD_TIME, &time)) &&
               time == storage_process::kImportTime + INT64(i) * 1000;
      matching += same ? 1 : 0;
    }
    answer = "verify " + std::to_string(count) + " " + std::to_string(matching);
  }
  storage->Unlock(StorageLockMode::kRead);
  return answer;
}

// The lock mode a command names by its flags; kWrite when it names none.
StorageLockMode Mode(const std::string& text) {
  return text.empty() ? StorageLockMode::kWrite : static_cast<StorageLockMode>(std::stoul(text));
}

}  // namespace

int main() {
  const storage_library::Exports& exports = storage_library::Load();
  if (!exports.Loaded()) {
    Answer("no library");
    return 1;
  }
  ComPtr<IDataBase> lastRead;
  ComPtr<IServiceStorage> watched;
  std::vector<ComPtr<IServiceStorage>> held;
  Answer("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, arg, extra;
    in >> cmd >> arg >> extra;
    if (cmd == "init") {
      Answer("init " + std::to_string(exports.Initialize(0, platform::Utf8ToUtf16(arg).c_str())));
    } else if (cmd == "create") {
      Answer("create " + std::to_string(exports.Create(platform::Utf8ToUtf16(arg).c_str())));
    } else if (cmd == "add") {
      Answer("add " + Hex(AddAccount(Manager(exports).Get(), arg)));
    } else if (cmd == "addmany") {
      auto manager = Manager(exports);
      HRESULT hr = S_OK;
      for (int i = 0; SUCCEEDED(hr) && i < std::stoi(extra); ++i) hr = AddAccount(manager.Get(), arg + std::to_string(i));
      Answer("addmany " + Hex(hr));
    } else if (cmd == "rename") {
      auto storage = Account(exports, arg);
      Answer("rename " + Hex(storage ? Rename(storage.Get(), std::stoi(extra)) : E_UNEXPECTED));
    } else if (cmd == "count") {
      auto manager = Manager(exports);
      Answer("count " + std::to_string(manager ? manager->GetStorageCount() : 0));
    } else if (cmd == "names") {
      auto manager = Manager(exports);
      std::string answer = "names";
      const DWORD count = manager ? manager->GetStorageCount() : 0;
      for (DWORD i = 0; i < count; ++i) {
        WCHAR* name = nullptr;
        DWORD capacity = 0;
        if (SUCCEEDED(manager->GetStorageName(i, &name, &capacity)))
          answer += " " + platform::Utf16ToUtf8(std::u16string(name, capacity));
        delete[] name;
      }
      Answer(answer);
    } else if (cmd == "watch") {
      watched = Account(exports, arg);
      HRESULT hr = watched ? watched->AddEventHandler(kServiceStorageEventSMS, OnEvent, nullptr) : E_UNEXPECTED;
      Answer("watch " + Hex(hr));
    } else if (cmd == "begin") {
      auto storage = Account(exports, arg);
      std::string width;
      in >> width;
      HRESULT hr = storage ? storage->Lock(StorageLockMode::kWrite) : E_UNEXPECTED;
      if (SUCCEEDED(hr)) hr = WriteSms(storage.Get(), std::stoi(extra), std::stoi(width), {});
      held.push_back(storage);
      Answer("begun " + Hex(hr));
    } else if (cmd == "import") {
      auto storage = Account(exports, arg);
      std::string count, tag, go;
      in >> count >> tag;
      HRESULT hr = storage ? storage->Lock(StorageLockMode::kWrite) : E_UNEXPECTED;
      const bool locked = SUCCEEDED(hr);
      if (locked) hr = Import(storage.Get(), ImportKind(extra), std::stoi(count), tag);
      Answer("wrote " + Hex(hr));
      std::getline(std::cin, go);
      const auto start = std::chrono::steady_clock::now();
      const HRESULT unlocked = locked ? storage->Unlock(StorageLockMode::kWrite) : S_OK;
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      Answer("import " + Hex(FAILED(hr) ? hr : unlocked) + " " + std::to_string(took.count()));
    } else if (cmd == "verify") {
      auto storage = Account(exports, arg);
      std::string tag;
      in >> tag;
      Answer(storage ? VerifyImport(storage.Get(), ImportKind(extra), tag) : "verify none");
    } else if (cmd == "hold") {
      held.push_back(Account(exports, arg));
      Answer("hold " + Hex(held.back() ? S_OK : E_UNEXPECTED));
    } else if (cmd == "sms") {
      auto storage = Account(exports, arg);
      std::string width, tag;
      in >> width >> tag;
      Answer("sms " + Hex(storage ? AppendSms(storage.Get(), std::stoi(extra), width.empty() ? 0 : std::stoi(width), tag)
                                  : E_UNEXPECTED));
    } else if (cmd == "check" || cmd == "tags") {
      auto storage = Account(exports, arg);
      SmsTally tally;
      std::string answer = cmd + " none";
      if (storage && TallySms(storage.Get(), &tally)) {
        answer = cmd + " " + std::to_string(tally.count) + " " + std::to_string(tally.broken);
        if (cmd == "tags")
          for (const auto& [tag, count] : tally.tags) answer += " " + tag + ":" + std::to_string(count);
      }
      Answer(answer);
    } else if (cmd == "read") {
      auto storage = Account(exports, arg);
      ComPtr<IDataBase> sms;
      std::string answer = "read none";
      if (storage && SUCCEEDED(storage->Lock(StorageLockMode::kRead))) {
        if (storage->GetDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}, sms.Put(), 0))
          answer = "read " + std::to_string(sms->GetRecordCount()) + (sms.Get() == lastRead.Get() ? " same" : " new");
        storage->Unlock(StorageLockMode::kRead);
      }
      lastRead = sms;
      Answer(answer);
    } else if (cmd == "take") {
      auto manager = Manager(exports);
      ComPtr<IServiceStorage> storage;
      const HRESULT hr = manager ? manager->GetStorage(platform::Utf8ToUtf16(arg).c_str(), STORAGE_GET_TAKEN_AT_ONCE,
                                                       storage.Put())
                                 : E_UNEXPECTED;
      if (SUCCEEDED(hr)) held.push_back(storage);
      Answer("take " + Hex(hr));
    } else if (cmd == "lock" || cmd == "unlock") {
      auto storage = Account(exports, arg);
      const StorageLockMode mode = Mode(extra);
      HRESULT hr = !storage ? E_UNEXPECTED : cmd == "lock" ? storage->Lock(mode) : storage->Unlock(mode);
      Answer(cmd + "ed " + Hex(hr));
    } else if (cmd == "mlock" || cmd == "munlock") {
      auto manager = Manager(exports);
      const StorageLockMode mode = Mode(arg);
      HRESULT hr = !manager ? E_UNEXPECTED : cmd == "mlock" ? manager->Lock(mode) : manager->Unlock(mode);
      Answer(cmd + "ed " + Hex(hr));
    } else if (cmd == "setname") {
      auto setting = Setting(exports, arg);
      const std::u16string text = platform::Utf8ToUtf16(extra);
      Answer("setname " + Hex(setting ? setting->SetString(kUserNameId, nullptr, text.c_str()) : E_UNEXPECTED));
    } else if (cmd == "getname") {
      auto setting = Setting(exports, arg);
      WCHAR* text = nullptr;
      DWORD length = 0;
      HRESULT hr = setting ? setting->GetString(kUserNameId, nullptr, &text, &length) : E_UNEXPECTED;
      Answer("getname " + (SUCCEEDED(hr) ? platform::Utf16ToUtf8(std::u16string(text, length)) : Hex(hr)));
      delete[] text;
    } else if (cmd == "setpass") {
      auto setting = Setting(exports, arg);
      const std::u16string text = platform::Utf8ToUtf16(extra);
      Answer("setpass " +
             Hex(setting ? setting->SetString(SETTING_ACCOUNT_PASSWORD, nullptr, text.c_str()) : E_UNEXPECTED));
    } else if (cmd == "code") {
      auto storage = Account(exports, arg);
      WCHAR code[16];
      const LONG length = storage ? storage->GetAccessCode(platform::Utf8ToUtf16(extra).c_str(), code, 16) : -1;
      Answer("code " + (length == 16 ? platform::Utf16ToUtf8(std::u16string(code, 16)) : std::string("-1")));
    } else if (cmd == "authorize") {
      auto storage = Account(exports, arg);
      const BOOL authorized = storage ? storage->Authorize(platform::Utf8ToUtf16(extra).c_str()) : 0;
      Answer("authorize " + std::to_string(authorized));
    } else if (cmd == "openall") {
      auto manager = Manager(exports);
      const DWORD count = manager ? manager->GetStorageCount() : 0;
      DWORD failed = 0;
      std::string first;
      for (DWORD i = 0; i < count; ++i) {
        OutText name;
        if (FAILED(manager->GetStorageName(i, &name.pszText, &name.cchText))) continue;
        auto storage = Account(exports, platform::Utf16ToUtf8(name.Str()));
        bool opened = storage && SUCCEEDED(storage->Lock(StorageLockMode::kReload));
        if (opened) {
          ComPtr<ISmartStore> setting;
          opened = storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0);
          storage->Unlock(StorageLockMode::kReload);
        }
        if (!opened && failed++ == 0) first = " " + platform::Utf16ToUtf8(name.Str());
      }
      Answer("openall " + std::to_string(count) + " " + std::to_string(failed) + first);
    } else if (cmd == "quit") {
      break;
    } else {
      Answer("unknown");
    }
  }
  if (watched) watched->RemoveEventHandler(kServiceStorageEventSMS, OnEvent);
  lastRead = nullptr;
  watched = nullptr;
  held.clear();
  exports.Uninitialize();
  return 0;
}

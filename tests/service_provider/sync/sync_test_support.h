// What the synchronisation handler tests share: a session that only hands out its
// storage, environment overrides, field texts and a log of the account events.
#pragma once

#include <cstdlib>
#include <string>

#include "common/db/database.h"
#include "common/events/event.h"
#include "platform/base/convert.h"
#include "service_provider/base/services_provider.h"
#include "tests/support/scoped_env.h"
#include "tests/support/storage_session.h"
#include "tests/support/thread_sync.h"

namespace sync_testing {

using platform::ComPtr;
using testing_support::Eventually;

using FakeSession = testing_support::StorageSession;

using testing_support::ScopedEnv;

inline std::string Utf8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

inline std::string FieldText(IDataBase* database, RECORD_FIELD field) {
  WCHAR* buffer = nullptr;
  DWORD length = 0;
  if (FAILED(database->GetFieldString(field, &buffer, &length))) return "<none>";
  std::string text = buffer ? Utf8(std::u16string(buffer, length)) : std::string();
  delete[] buffer;
  return text;
}

// Remembers which account events fired.
struct EventLog {
  testing_support::Recorder recorder;
  static HRESULT Record(void* context, IEvent* event) {
    static_cast<EventLog*>(context)->recorder.Add(Utf8(event->GetName()));
    return S_OK;
  }
  bool Saw(const std::string& name) {
    return Eventually([&] {
      for (const std::string& call : recorder.Calls())
        if (call == name) return true;
      return false;
    });
  }
  bool Has(const std::string& name) {
    for (const std::string& call : recorder.Calls())
      if (call == name) return true;
    return false;
  }
};

}  // namespace sync_testing

// Command handlers the session tests put in front of a session: the login it sends, and a
// handler that answers the server's "PING" commands.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "platform/base/convert.h"
#include "service_provider/pc_client_service.h"
#include "tests/service_provider/session_test_support.h"
#include "tests/support/thread_sync.h"

namespace session_testing {

// Puts `text` in the buffer and rewinds it for the session to send.
inline void WriteText(CStreamBuffer* buffer, const std::string& text) {
  buffer->Write(text.data(), DWORD(text.size()));
  buffer->Seek(0, STREAM_SEEK_BEGIN);
}

// Writes the LOGIN command when the session asks for it; the base reads the reply's code.
class LoginHandler : public CServiceCommandHandler {
 public:
  explicit LoginHandler(IServicesProvider* owner) : CServiceCommandHandler(owner) {}
  DWORD GetHandlerType() override { return ServiceCommandType("SCLO"); }
  DWORD GetCommandNames(const WCHAR* const** names) override {
    static const WCHAR* const s_names[] = {u"LOGIN", u"LOGOUT"};
    *names = s_names;
    return 2;
  }
  HRESULT SendCommand(const WCHAR*, DWORD* action, CStreamBuffer* sendBuffer) override {
    WriteText(sendBuffer, CommandDocument("LOGIN", "login-1"));
    *action = SERVICE_ACTION_SEND;
    return S_OK;
  }
};

// Records the uuid of every "PING" (its first `recorded` bytes: a uuid may be long) and
// answers it with a "PONG" of the same uuid. A uuid beginning "refuse" fails the command,
// one beginning "end" answers action 2, one beginning "slow" takes a while to handle, as
// a large folder listing does.
class PingHandler : public CServiceCommandHandler {
 public:
  PingHandler(IServicesProvider* owner, testing_support::Recorder* pings, size_t recorded = std::string::npos)
      : CServiceCommandHandler(owner), m_pings(pings), m_recorded(recorded) {}
  DWORD GetHandlerType() override { return ServiceCommandType("TPNG"); }
  DWORD GetCommandNames(const WCHAR* const** names) override {
    static const WCHAR* const s_names[] = {u"PING"};
    *names = s_names;
    return 1;
  }
  HRESULT RecieveCommand(const WCHAR*, IServiceProtocol* document, CStreamBuffer*, DWORD* action,
                         CStreamBuffer* sendBuffer) override {
    WCHAR* buffer = nullptr;
    DWORD capacity = 0;
    std::u16string uuid;
    if (SUCCEEDED(document->GetString(0x10001, nullptr, &buffer, &capacity)) && buffer) uuid.assign(buffer, capacity);
    delete[] buffer;
    const std::string text = platform::Utf16ToUtf8(uuid);
    m_pings->Add(text.substr(0, m_recorded));
    if (text.starts_with("refuse")) return E_FAIL;
    if (text.starts_with("end")) {
      *action = SERVICE_ACTION_END;
      return S_OK;
    }
    if (text.starts_with("slow")) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    WriteText(sendBuffer, CommandDocument("PONG", text));
    *action = SERVICE_ACTION_SEND;
    return S_OK;
  }

 private:
  testing_support::Recorder* m_pings;
  size_t m_recorded;
};

}  // namespace session_testing

// The phone's commands as the sync server relays them to an account session, on arbitrary
// bytes. The bytes are served as the session serves a receive buffer: one protocol
// document after another is found by LoadFromBuffer into the session's one document, its
// command name (or, without one, its notification name) picks the first handler of the
// factory table that claims it, the handler receives the document, and the document is
// logged. The handlers are the table's own, made fresh for each input for a session
// that has no account storage, so each reads the fields of its command and stops where it
// would reach the account, its files or the network. Two are made differently: the
// power-off handler gets a fake power control, and the update handler gets no session, so
// it has no update folder and downloads nothing.
//
// No crash, no undefined behaviour; the buffer is consumed forward and at least one
// document per step; whatever a handler asks the session to send is exactly one whole
// protocol document that the server's framing finds from its first byte to its last;
// and only SHUTDOWN_PC powers the PC off, once per command.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/settings/out_text.h"
#include "common/streams/stream_buffer.h"
#include "fuzz/fuzz_support.h"
#include "platform/base/wstr.h"
#include "service_provider/base/service_protocol.h"
#include "service_provider/commands/service_command_handler.h"
#include "service_provider/commands/service_command_pc_actions.h"
#include "service_provider/pc_client_service.h"
#include "service_provider/service_command_factory.h"

using fuzz::Check;
using platform::ComPtr;

namespace {

constexpr DWORD kPropertyCommandName = 0x10008;
constexpr DWORD kPropertyNotificationName = 0x1000B;
constexpr std::string_view kTrailer = "</protocol>";

// A session whose account storage is not there.
class StoragelessSession : public CServicesProvider {
 public:
  HRESULT Start() override { return S_OK; }
  HRESULT Pause() override { return S_OK; }
  HRESULT Continue() override { return S_OK; }
  BOOL CanExecuteCustomCommand(DWORD) override { return 0; }
  void ExecuteCustomCommand(DWORD) override {}
  HRESULT Stop() override { return S_OK; }
  HRESULT Shutdown() override { return S_OK; }
  HRESULT GetStorage(IServiceStorage** storage) override {
    if (!storage) return E_INVALIDARG;
    *storage = nullptr;
    return E_UNEXPECTED;
  }
};

class CountingPower : public platform::IPowerControl {
 public:
  bool PowerOff() override {
    ++calls;
    return true;
  }
  int calls = 0;
};

std::vector<ComPtr<IServiceCommandHandler>> MakeHandlers(IServicesProvider* session, CountingPower* power) {
  std::vector<ComPtr<IServiceCommandHandler>> handlers;
  for (PFN_CREATE_SERVICE_COMMAND_HANDLER create : g_pfnServiceCommandCreators) {
    if (!create) continue;
    auto handler = ComPtr<IServiceCommandHandler>::Attach(create(session));
    if (!handler) continue;
    const DWORD type = handler->GetHandlerType();
    if (type == ServiceCommandType("SCPC")) {
      handler = ComPtr<IServiceCommandHandler>::Attach(CServiceCommandPCActions::Create(session, power));
    } else if (type == ServiceCommandType("SCAU")) {
      handler = ComPtr<IServiceCommandHandler>::Attach(create(nullptr));
    }
    Check(handler && handler->GetHandlerType() == type);
    handlers.push_back(std::move(handler));
  }
  return handlers;
}

std::u16string Text(IServiceProtocol* document, DWORD id) {
  OutText text;
  return SUCCEEDED(document->GetString(id, nullptr, &text.pszText, &text.cchText)) ? text.Str() : std::u16string();
}

// What the session would send: one document, found whole from the first byte.
void CheckSent(CStreamBuffer* sendBuffer) {
  const DWORD length = DWORD(sendBuffer->GetLength());
  const BYTE* bytes = sendBuffer->GetBuffer(0, length);
  Check(bytes != nullptr && length >= kProtocolDeclaration.size() + kTrailer.size());
  Check(std::memcmp(bytes, kProtocolDeclaration.data(), kProtocolDeclaration.size()) == 0);
  Check(std::memcmp(bytes + length - kTrailer.size(), kTrailer.data(), kTrailer.size()) == 0);
  auto framed = ComPtr<CServiceProtocolV2>::Attach(new CServiceProtocolV2);
  DWORD skipped = 0, found = 0;
  Check(SUCCEEDED(framed->LoadFromBuffer(bytes, length, &skipped, &found)));
  Check(skipped == 0 && found == length);
}

void ResetBuffer(CStreamBuffer* buffer) {
  Check(buffer->SetLength(0) && buffer->Seek(0, STREAM_SEEK_BEGIN));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzRoot::Path();
  if (size > CPCClientService::kMaxReceiveBytes) return 0;  // the session never holds more

  auto session = ComPtr<StoragelessSession>::Attach(new StoragelessSession);
  CountingPower power;
  const std::vector<ComPtr<IServiceCommandHandler>> handlers = MakeHandlers(session.Get(), &power);
  auto document = ComPtr<CServiceProtocolV2>::Attach(new CServiceProtocolV2);
  auto receive = ComPtr<CStreamBuffer>::Attach(new CStreamBuffer);
  auto send = ComPtr<CStreamBuffer>::Attach(new CStreamBuffer);
  Check(SUCCEEDED(receive->InitData(DWORD(size))) && SUCCEEDED(send->InitData(4096)));
  Check(receive->Write(data, DWORD(size)) == size && receive->Seek(0, STREAM_SEEK_BEGIN));

  while (receive->GetPosition() < receive->GetLength()) {
    const uint64_t start = receive->GetPosition();
    const uint64_t length = receive->GetLength();
    const BYTE* bytes = receive->GetBuffer(DWORD(start), DWORD(length - start));
    Check(bytes != nullptr);
    DWORD skipped = 0, found = 0;
    if (FAILED(document->LoadFromBuffer(bytes, DWORD(length - start), &skipped, &found))) break;
    Check(found > 0 && uint64_t(skipped) + found <= length - start);
    const uint64_t end = start + skipped + found;
    Check(receive->Seek(int64_t(end), STREAM_SEEK_BEGIN));

    ResetBuffer(send.Get());
    DWORD action = SERVICE_ACTION_NONE;
    HRESULT hr = S_OK;
    const std::u16string command = Text(document.Get(), kPropertyCommandName);
    const std::u16string notification = command.empty() ? Text(document.Get(), kPropertyNotificationName) : u"";
    const std::u16string& name = command.empty() ? notification : command;
    if (name.empty()) continue;  // neither a command nor a notification: dropped
    IServiceCommandHandler* handler = FindServiceCommandHandler(handlers, name.c_str());
    if (!handler) continue;
    const int before = power.calls;
    const bool shutdown = !command.empty() && platform::IEquals(name, u"SHUTDOWN_PC");
    if (!command.empty()) {
      hr = handler->RecieveCommand(name.c_str(), document.Get(), receive.Get(), &action, send.Get());
    } else {
      INT code = 0;
      hr = handler->ReceiveNotification(name.c_str(), document.Get(), receive.Get(), &code, &action, send.Get());
    }
    Check(power.calls - before == (shutdown ? 1 : 0));
    Check(receive->GetPosition() >= end && receive->GetPosition() <= receive->GetLength());
    CServiceCommandHandler::LogProtocol(document.Get());
    if (SUCCEEDED(hr) && action == SERVICE_ACTION_SEND && send->GetLength() > 0) CheckSent(send.Get());
  }
  return 0;
}

// The session thread's work on a connection: the login and its reply, the serving loop,
// the framing of received documents and their dispatch to the handlers.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "common/interfaces/storage_lock.h"
#include "common/settings/out_text.h"
#include "common/trace/trace.h"
#include "common/vocabulary/account_setting_ids.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/base/last_error.h"
#include "platform/base/wstr.h"
#include "platform/reg/registry.h"
#include "platform/sync/clock.h"
#include "service_provider/base/service_strings.h"
#include "service_provider/pc_client_service.h"

using platform::ComPtr;

namespace {

constexpr DWORD kTraceMask = TRACE_LOGFILE | TRACE_DEBUGGER | TRACE_TIME;
constexpr DWORD kReceiveChunk = 64 * 1024;
// How often a send that waits for room looks at its deadline and the stop.
constexpr int kSendWaitSliceMs = 50;

// Protocol document properties.
constexpr DWORD kPropertyCommandName = 0x10008;
constexpr DWORD kPropertyNotificationName = 0x1000B;
// LOGIN return codes that change something on the PC.
constexpr INT kReturnComputerAdd = 4;
constexpr INT kReturnPasswordChange = 5;

constexpr std::string_view kProtocolTrailer = "</protocol>";

bool EmptyBuffer(CStreamBuffer* buffer) { return buffer->SetLength(0) && buffer->Seek(0, STREAM_SEEK_BEGIN); }

// The text of property `id` of a document or setting; empty when it holds none.
template <typename Store>
std::u16string StoreText(Store* store, DWORD id) {
  OutText text;
  return SUCCEEDED(store->GetString(id, nullptr, &text.pszText, &text.cchText)) ? text.Str() : std::u16string();
}

// True when the bytes hold a declaration and a trailer after it.
bool HoldsWholeDocument(CStreamBuffer* buffer) {
  const DWORD length = DWORD(buffer->GetLength());
  const BYTE* bytes = length ? buffer->GetBuffer(0, length) : nullptr;
  if (!bytes) return false;
  const std::string_view text(reinterpret_cast<const char*>(bytes), length);
  const size_t start = text.find(kProtocolDeclaration);
  return start != std::string_view::npos &&
         text.find(kProtocolTrailer, start + kProtocolDeclaration.size()) != std::string_view::npos;
}

// The account's key below the login key in the one user's own hive that holds it (the
// hive of the account's owner, as the file commands find it). Only a hive whose user
// logged in to the account holds its key: the service never gives one, since holding it
// makes that user the account's owner. Not open when no hive, or more than one, holds it.
platform::RegistryKey FindAccountRegistryKey(const WCHAR* loginKey, const std::u16string& email) {
  platform::RegistryKey account;
  if (platform::RegistryKey::OpenOwned((std::u16string(loginKey) + u"\\" + email).c_str(), platform::KEY_ALL_ACCESS,
                                       &account) != platform::ERROR_SUCCESS)
    return {};
  return account;
}

}  // namespace

BOOL CPCClientService::LoginServer() {
  if (!m_pStorage || !EmptyBuffer(m_pSendBuffer.Get())) return 0;
  IServiceCommandHandler* login = FindCommandHandler(u"LOGIN");
  if (!login) return 0;

  std::u16string email;
  UINT loginDisable = 0;
  UINT loginDefault = 0;
  bool read = false;
  // Released also when a read throws: the session thread catches it and goes on. What the
  // walk returns is not looked at: nothing read, no login.
  WithAccountSetting(m_pStorage.Get(), StorageLockMode::kWrite, [&](ISmartStore* setting) {
    email = StoreText(setting, SETTING_ACCOUNT_EMAIL);
    read = !email.empty() && SUCCEEDED(setting->GetUInt(SETTING_ACCOUNT_LOGIN_DISABLE, nullptr, &loginDisable)) &&
           SUCCEEDED(setting->GetUInt(SETTING_ACCOUNT_LOGIN_DEFAULT, nullptr, &loginDefault));
    return S_OK;
  });
  if (!read || loginDisable != 1 || loginDefault != 1) return 0;

  DWORD action = SERVICE_ACTION_NONE;
  if (FAILED(login->SendCommand(u"LOGIN", &action, m_pSendBuffer.Get())) || action != SERVICE_ACTION_SEND ||
      m_pSendBuffer->GetLength() == 0)
    return 0;
  if (FAILED(SendBuffer(m_pSendBuffer.Get()))) return 0;
  if (!ReceiveLoginReply()) return 0;

  ComPtr<IServiceProtocol> document;
  std::u16string name;
  if (FindProtocol(m_pReceiveBuffer.Get(), document.Put()))
    name = StoreText(document.Get(), kPropertyNotificationName);
  if (name.empty() || !platform::IEquals(name, u"LOGIN")) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CPCClientService::LoginServer not right reply\r\n");
    return 0;
  }
  INT code = 0;
  action = SERVICE_ACTION_NONE;
  if (FAILED(login->ReceiveNotification(name.c_str(), document.Get(), m_pReceiveBuffer.Get(), &code, &action,
                                        m_pSendBuffer.Get())))
    return 0;

  const WCHAR* loginKey = GetServiceString(IDS_REGISTRY_LOGIN_KEY);
  const WCHAR* markerNo = GetServiceString(IDS_REGISTRY_MARKER_NO);
  if (!loginKey || !markerNo) return 0;
  const platform::RegistryKey account = FindAccountRegistryKey(loginKey, email);

  BOOL result = 0;
  HRESULT raised = S_OK;
  if (code == 0) {
    result = 1;
  } else if (code == kReturnPasswordChange) {
    if (account.IsOpen()) {
      account.DeleteValue(u"PasswordCached");
      account.DeleteValue(u"IsPasswordCached");
      account.SetString(u"IsPassWordChange", markerNo);
    }
    raised = RaiseEvent(kServiceStorageEventPasswordChangeNotification);
  } else if (code == kReturnComputerAdd) {
    raised = RaiseEvent(kServiceStorageEventComputerAdd);
  }
  if (code != 0)
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CPCClientService::LoginServer return code = (%d)\r\n", code);
  if (FAILED(raised)) result = 0;
  // What came behind the reply is served first.
  if (!CompactReceiveBuffer()) result = 0;
  TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CPCClientService::LoginServer exit(%s)\r\n",
              result ? u"Succeed" : u"Fail");
  return result;
}

// Sliced by hand, not through WaitSocketWithin, whose end runs on the steady clock: the
// reply's deadline runs on the replaceable tick count.
bool CPCClientService::ReceiveLoginReply() {
  const uint64_t deadline = platform::GetTickCount64() + kLoginReplyTimeout;
  while (!HoldsWholeDocument(m_pReceiveBuffer.Get())) {
    if (StopRequested()) return false;
    switch (platform::WaitSocketReadable(m_socket, kServePollMs)) {
      case platform::WaitResult::Failed:
        return false;
      case platform::WaitResult::Ready:
        if (!ReceiveData()) return false;
        break;
      case platform::WaitResult::TimedOut:
        if (platform::GetTickCount64() >= deadline) {
          TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CPCClientService::ReceiveLoginReply no reply\r\n");
          return false;
        }
        break;
    }
  }
  return m_pReceiveBuffer->Seek(0, STREAM_SEEK_BEGIN) != 0;
}

bool CPCClientService::ReceiveData() {
  CStreamBuffer* buffer = m_pReceiveBuffer.Get();
  const uint64_t length = buffer->GetLength();
  if (length >= kMaxReceiveBytes) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CPCClientService::ReceiveData no document in %d bytes\r\n",
                DWORD(length));
    return false;
  }
  if (m_receiveChunk.size() < kReceiveChunk) m_receiveChunk.resize(kReceiveChunk);
  const size_t room = std::min<uint64_t>(kReceiveChunk, kMaxReceiveBytes - length);
  const int received = platform::ReceiveSocket(m_socket, m_receiveChunk.data(), room);
  if (received <= 0) return false;  // closed by the server, or an error
  const uint64_t position = buffer->GetPosition();
  if (!buffer->Seek(0, STREAM_SEEK_END)) return false;
  const DWORD written = buffer->Write(m_receiveChunk.data(), DWORD(received));
  return buffer->Seek(int64_t(position), STREAM_SEEK_BEGIN) && written == DWORD(received);
}

CPCClientService::ServeEnd CPCClientService::ProvideService() {
  try {
    // Documents that came with the login reply: data, which the silence limit counts from.
    if (m_pReceiveBuffer->GetLength() > 0) {
      m_dwLastReceive = platform::GetTickCount();
      m_bDataSeen = 1;
      DispatchReceived();
      if (!CompactReceiveBuffer()) return ServeEnd::Normal;
    }
    while (m_lState.load() == STATE_RUNNING && MayDispatch()) {
      switch (platform::WaitSocketReadable(m_socket, kServePollMs)) {
        case platform::WaitResult::Failed:
          TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS,
                      u"CPCClientService::ProvideService TCP Socket Error Last Error = %d\r\n",
                      platform::GetLastError());
          return ServeEnd::Error;
        case platform::WaitResult::Ready:
          m_dwLastReceive = platform::GetTickCount();
          m_bDataSeen = 1;
          if (!HandleServerRequest()) {
            if (m_bConnectionLost) return EndLostConnection();
            // A stop shuts the socket to wake this wait: the read that fails then is the stop.
            if (!StopRequested())
              TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS,
                          u"CPCClientService::ProvideService HandleServerRequest Fail Last Error = %d\r\n",
                          platform::GetLastError());
            return ServeEnd::Normal;
          }
          break;
        case platform::WaitResult::TimedOut:
          if (!SendIdleCommands()) {
            TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS,
                        u"CPCClientService::ProvideService TCP Socket Send Alive Error Last Error = %d\r\n",
                        platform::GetLastError());
            return ServeEnd::Normal;
          }
          if (m_bDataSeen.load() && DWORD(platform::GetTickCount() - m_dwLastReceive.load()) >= kSilenceLimit)
            return EndLostConnection();
          break;
      }
    }
    return m_bConnectionLost ? EndLostConnection() : ServeEnd::Normal;
  } catch (...) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CPCClientService::ProvideService exception\r\n");
    return ServeEnd::Error;
  }
}

CPCClientService::ServeEnd CPCClientService::EndLostConnection() {
  m_dwLastReceive = 0;
  m_bDataSeen = 0;
  TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS,
              u"CPCClientService::ProvideService TCP Socket Receive Error Last Error = %d\r\n",
              platform::GetLastError());
  return ServeEnd::Normal;
}

BOOL CPCClientService::HandleServerRequest() {
  if (!ReceiveData()) return 0;
  if (!m_pReceiveBuffer->Seek(0, STREAM_SEEK_BEGIN)) return 0;
  DispatchReceived();
  if (!MayDispatch()) return 0;
  return CompactReceiveBuffer() ? 1 : 0;
}

void CPCClientService::DispatchReceived() {
  // Each whole document is taken, whatever its handler answered; the bytes of a document
  // not yet whole wait for the next read. A stop or a lost connection ends the dispatch
  // between documents: what the server queued behind them is not served.
  while (MayDispatch() && m_pReceiveBuffer->GetPosition() < m_pReceiveBuffer->GetLength() &&
         DispatchProtocol(m_pReceiveBuffer.Get())) {
  }
}

bool CPCClientService::CompactReceiveBuffer() {
  CStreamBuffer* buffer = m_pReceiveBuffer.Get();
  const uint64_t position = buffer->GetPosition();
  const uint64_t length = buffer->GetLength();
  if (position >= length) return EmptyBuffer(buffer);
  if (position > 0) {
    BYTE* bytes = buffer->GetBuffer(0, DWORD(length));
    if (!bytes) return false;
    std::memmove(bytes, bytes + position, size_t(length - position));
    if (!buffer->SetLength(length - position)) return false;
  }
  return buffer->Seek(0, STREAM_SEEK_BEGIN) != 0;
}

BOOL CPCClientService::FindProtocol(CStreamBuffer* buffer, IServiceProtocol** document) {
  if (!buffer || !document || !m_pProtocol) return 0;
  *document = nullptr;
  const uint64_t start = buffer->GetPosition();
  const uint64_t length = buffer->GetLength();
  if (start >= length) return 0;
  const BYTE* bytes = buffer->GetBuffer(DWORD(start), DWORD(length - start));
  DWORD skipped = 0;
  DWORD size = 0;
  if (!bytes || FAILED(m_pProtocol->LoadFromBuffer(bytes, DWORD(length - start), &skipped, &size))) {
    buffer->Seek(int64_t(start), STREAM_SEEK_BEGIN);
    return 0;
  }
  if (skipped)
    TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL,
                u"CPCClientService::FindProtocol there are some unknown data between protocol length = %d\r\n",
                skipped);
  buffer->Seek(int64_t(start + skipped + size), STREAM_SEEK_BEGIN);
  *document = m_pProtocol.Get();
  (*document)->AddRef();
  return 1;
}

BOOL CPCClientService::DispatchProtocol(CStreamBuffer* buffer) {
  if (!EmptyBuffer(m_pSendBuffer.Get())) return 0;
  ComPtr<IServiceProtocol> document;
  if (!FindProtocol(buffer, document.Put())) return 0;
  DWORD action = SERVICE_ACTION_NONE;
  INT code = 0;
  HRESULT hr;
  const std::u16string command = StoreText(document.Get(), kPropertyCommandName);
  if (!command.empty()) {
    IServiceCommandHandler* handler = FindCommandHandler(command.c_str());
    if (!handler) return 1;
    hr = handler->RecieveCommand(command.c_str(), document.Get(), buffer, &action, m_pSendBuffer.Get());
  } else {
    const std::u16string notification = StoreText(document.Get(), kPropertyNotificationName);
    if (notification.empty()) return 1;  // neither a command nor a notification: dropped
    IServiceCommandHandler* handler = FindCommandHandler(notification.c_str());
    if (!handler) return 1;
    hr =
        handler->ReceiveNotification(notification.c_str(), document.Get(), buffer, &code, &action, m_pSendBuffer.Get());
  }
  CServiceCommandHandler::LogProtocol(document.Get());
  // A refusal or action 2 ends only this document: the session goes on with the documents
  // already received behind it, which would otherwise wait for the server's next bytes.
  if (SUCCEEDED(hr) && action == SERVICE_ACTION_SEND && m_pSendBuffer->GetLength() > 0) {
    SendBuffer(m_pSendBuffer.Get());
    EmptyBuffer(m_pSendBuffer.Get());
  }
  return 1;
}

HRESULT CPCClientService::SendBuffer(CStreamBuffer* buffer) {
  const uint64_t position = buffer->GetPosition();
  const uint64_t length = buffer->GetLength();
  if (position >= length) return 1;
  const BYTE* bytes = buffer->GetBuffer(DWORD(position), DWORD(length - position));
  if (!bytes) return E_FAIL;
  buffer->Seek(0, STREAM_SEEK_END);
  if (!MayDispatch()) return E_FAIL;
  size_t left = size_t(length - position);
  // The socket blocks for reads only: a send never waits in the kernel, so that the
  // deadline and a stop are seen while a server does not read.
  uint64_t lastMoved = platform::GetTickCount64();
  while (left > 0) {
    if (StopRequested()) return E_FAIL;
    const int sent = platform::SendSocketNoWait(m_socket, bytes, left);
    if (sent > 0) {
      bytes += sent;
      left -= size_t(sent);
      lastMoved = platform::GetTickCount64();
      continue;
    }
    if (sent == 0 || !platform::SocketCallWouldBlock()) {
      if (!StopRequested()) m_bConnectionLost = true;
      return E_FAIL;
    }
    if (platform::GetTickCount64() - lastMoved >= kSilenceLimit) {
      TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS,
                  u"CPCClientService::SendBuffer the server took no byte for %u ms, %I64d bytes unsent\r\n",
                  kSilenceLimit, int64_t(left));
      m_bConnectionLost = true;
      return E_FAIL;
    }
    if (platform::WaitSocketWritable(m_socket, kSendWaitSliceMs) == platform::WaitResult::Failed) {
      if (!StopRequested()) m_bConnectionLost = true;
      return E_FAIL;
    }
  }
  return S_OK;
}

BOOL CPCClientService::SendIdleCommands() {
  if (!EmptyBuffer(m_pSendBuffer.Get())) return 1;
  DWORD action = SERVICE_ACTION_NONE;
  for (const auto& handler : m_handlers) {
    if (!handler->OnIdle(&action, m_pSendBuffer.Get())) continue;
    if (action == SERVICE_ACTION_SEND) {
      if (m_pSendBuffer->GetLength() > 0) {
        const HRESULT sent = SendBuffer(m_pSendBuffer.Get());
        EmptyBuffer(m_pSendBuffer.Get());
        if (FAILED(sent) && m_bConnectionLost) return 1;  // the serving loop ends it
      }
    } else if (action == SERVICE_ACTION_END) {
      return 0;
    }
  }
  return 1;
}

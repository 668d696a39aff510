// CPCClientService: one account's session with the sync server. Its thread connects,
// logs in, announces the account as online (the running mutex and the login event),
// serves the server's protocol documents through the command handlers, and after the
// connection ends raises the logout event and starts over after a wait.
//
// Wire format, both directions: UTF-8 protocol documents with nothing between them. A
// received document runs from the exact 38-byte declaration
//   <?xml version="1.0" encoding="UTF-8"?>
// through the first following "</protocol>"; bytes before a declaration are skipped.
// At most kMaxReceiveBytes wait in the receive buffer: a peer that sends no complete
// document within them is disconnected. Sends have the receive's deadline: a send that
// moves no byte for kSilenceLimit (a server that stopped reading) loses the connection, which
// ends as a silent one does. A stop ends the dispatch between whole documents, whatever
// the server has queued.
//
// Threads: the session thread does all network work and runs every handler operation.
// The provider's threads call Start, Pause, Continue, Stop and Shutdown; the storage's
// listener thread calls the two path handlers. Stop and Shutdown unblock the session
// thread (stop event and flag, which also end a connect, socket shut down, its HTTP
// transfers and their retries cancelled) and join it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/streams/stream_buffer.h"
#include "platform/kobj/named_mutex.h"
#include "platform/net/socket.h"
#include "platform/sync/thread_event.h"
#include "service_provider/base/service_protocol.h"
#include "service_provider/base/services_provider.h"
#include "service_provider/commands/service_command_handler.h"

class CPCClientService : public CServicesProvider {
 public:
  // Session states.
  enum : LONG { STATE_STOPPED = 0, STATE_RUNNING = 1, STATE_PAUSED = 2 };

  // Waits after each outcome of a connection, in milliseconds.
  static constexpr DWORD kConnectFailWait = 15000;
  static constexpr DWORD kLoginFailWait = 150000;
  static constexpr DWORD kNormalEndWait = 5000;
  static constexpr DWORD kErrorWait = 60000;
  // Once data has been seen, this long without data ends the connection; a send that
  // moves no byte for as long ends it too. On the tick count (a test's clock moves it).
  static constexpr DWORD kSilenceLimit = 60000;
  // How long a connect to the server may take, in real time and on the tick count alike.
  static constexpr DWORD kConnectTimeout = 30000;
  // How long the login waits for a complete reply.
  static constexpr DWORD kLoginReplyTimeout = 30000;
  // The serving loop's wait for data, between idle steps.
  static constexpr int kServePollMs = 10;
  static constexpr DWORD kMaxReceiveBytes = 1u << 20;

  // A new session for the account with one reference, or null. The caller ends it with
  // Shutdown before its last Release: each handler holds a reference to the session.
  static IServicesProvider* Create(IServiceStorage* storage);

  HRESULT Start() override;
  HRESULT Pause() override;
  HRESULT Continue() override;
  BOOL CanExecuteCustomCommand(DWORD command) override;
  void ExecuteCustomCommand(DWORD command) override;
  // Ends the session thread (it is unblocked and joined) and raises the logout event.
  HRESULT Stop() override;
  // Stop, then the tear-down: the storage's event registrations are removed and the
  // handlers released. The session cannot be started again.
  HRESULT Shutdown() override;
  HRESULT GetStorage(IServiceStorage** storage) override;

 protected:
  CPCClientService() = default;
  ~CPCClientService() override;

  HRESULT InitData(IServiceStorage* storage);
  // Appends the handlers of the factory table to the handler list.
  virtual void CreateCommandHandlers();
  // The wait between connections: up to `milliseconds` for the stop event; when the time
  // runs out, without limit until the stop event or the run gate is signalled.
  virtual void WaitTimeOut(DWORD milliseconds);

  void OnFinalRelease() override { TearDown(); }

  std::vector<platform::ComPtr<IServiceCommandHandler>> m_handlers;

 private:
  // How ProvideService ended.
  enum class ServeEnd { Normal, Error };

  void ServiceThread();
  void RunCycle(DWORD* wait);
  bool LoadSetting();
  bool ConnectServer();
  void Disconnect();
  BOOL LoginServer();
  HRESULT DispatchStoreAccountLogin();
  void DispatchStoreAccountLogout();
  ServeEnd ProvideService();
  // A server silent for kSilenceLimit, or one that took no byte for as long: traced as a
  // receive error, and the silence clock starts over.
  ServeEnd EndLostConnection();
  BOOL HandleServerRequest();
  // Dispatches the whole documents of the receive buffer from its position on.
  void DispatchReceived();
  // Appends what is pending on the socket to the receive buffer. 0 bytes (the server
  // closed the connection), a receive error or a full buffer: false.
  bool ReceiveData();
  // The login reply: receives until the buffer holds a whole document, the time-out
  // passes or the session is told to stop. The buffer position stays at 0.
  bool ReceiveLoginReply();
  BOOL FindProtocol(CStreamBuffer* buffer, IServiceProtocol** document);
  BOOL DispatchProtocol(CStreamBuffer* buffer);
  IServiceCommandHandler* FindCommandHandler(const WCHAR* name);
  // Sends the unread bytes of the buffer. E_FAIL on a stop, a socket error, or a server
  // that takes no byte within kSilenceLimit; the last two lose the connection.
  HRESULT SendBuffer(CStreamBuffer* buffer);
  // Whether the dispatch of received documents may go on: no stop, connection not lost.
  bool MayDispatch() const { return !StopRequested() && !m_bConnectionLost; }
  BOOL SendIdleCommands();
  // Keeps the unread tail of the receive buffer at its start.
  bool CompactReceiveBuffer();
  HRESULT RaiseEvent(const WCHAR* name);
  bool StopRequested() const { return m_bStopRequested.load(); }

  // Ends and joins the session thread; the state is already set.
  void EndThread();
  // Stop's work and then the release of everything the session holds. Idempotent.
  void TearDown();

  static HRESULT UpdateDownloadPathHandler(void* context, IEvent* event);
  static HRESULT UpdateSharePathHandler(void* context, IEvent* event);
  void ReloadPathsOf(DWORD type);

  std::atomic<LONG> m_lState{STATE_STOPPED};
  std::atomic<bool> m_bStopRequested{false};
  std::atomic<bool> m_bTornDown{false};
  platform::ComPtr<IServiceStorage> m_pStorage;
  bool m_bEventsRegistered = false;
  platform::Event m_hStopEvent{true, false};
  platform::Event m_hRunGate{true, true};
  std::mutex m_threadLock;  // Start, Stop and the tear-down
  std::thread m_hThread;

  // Session thread only.
  std::u16string m_strHost;
  std::u16string m_strPort;
  platform::ComPtr<CStreamBuffer> m_pSendBuffer;
  platform::ComPtr<CStreamBuffer> m_pReceiveBuffer;
  platform::ComPtr<CServiceProtocolV2> m_pProtocol;
  std::vector<BYTE> m_receiveChunk;
  bool m_bConnectionLost = false;  // a send failed on this connection; reset by the next connect

  // The socket is published under this lock so that a stopping thread can shut it down.
  std::mutex m_socketLock;
  platform::SOCKET m_socket = platform::INVALID_SOCKET;

  // Taken out under the lock by whichever of Stop and the session thread comes first.
  std::mutex m_mutexLock;
  std::unique_ptr<platform::NamedMutex> m_hRunningMutex;

  // Kept across connections.
  std::atomic<DWORD> m_dwLastReceive{0};
  std::atomic<BOOL> m_bDataSeen{0};
};

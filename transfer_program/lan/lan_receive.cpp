/*
 * Receives offers and files from devices. Two listener threads accept connections on the command
 * and data ports, both bound to the run's local address. Each command connection is read on a
 * reader thread of its own until a whole REQUEST is there. That request goes to OnFileRequest for
 * a linked peer; otherwise it is parked, or waited on, until the peer is linked. A data connection
 * is matched to its link by peer address. Once the agree answer was sent, it starts
 * DownLoadFileThread on a transfer thread, which stores the files under the receive folder through
 * RunReceive. Link fields change only under the link lock.
 */
#include "transfer_program/lan/lan_receive.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "common/settings/out_text.h"
#include "common/streams/stream_buffer.h"
#include "common/trace/trace.h"
#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/base/last_error.h"
#include "platform/base/wstr.h"
#include "platform/res/string_table.h"
#include "platform/sync/bounded_wait.h"
#include "platform/sync/socket_wait.h"
#include "transfer_program/lan/command_documents.h"
#include "transfer_program/lan/data_channel.h"
#include "transfer_program/lan/lan_documents.h"
#include "transfer_program/lan/receive_target.h"
#include "transfer_program/shell/store_failure.h"

namespace {

// How long one wait of the command reader lasts before it looks at the stop flag again.
constexpr std::chrono::milliseconds kReadSlice{250};

std::u16string ReadText(IServiceProtocol* document, DWORD id, bool* present) {
  OutText text;
  *present = SUCCEEDED(document->GetString(id, nullptr, &text.pszText, &text.cchText));
  return text.Str();
}

std::u16string PeerAddress(const sockaddr_in& peer) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
  return platform::Utf8ToUtf16(text);
}

}  // namespace

CLanReceive::CLanReceive(const LanConfig& config, const LanTiming& timing, ILanViewSink& view, CLanLocalAddress& local,
                         CDeviceLinks& links, LanThreadSet& threads, LanTransferThreads& transfers,
                         const std::atomic<int>& stop)
    : m_config(config),
      m_timing(timing),
      m_view(view),
      m_local(local),
      m_links(links),
      m_threads(threads),
      m_transfers(transfers),
      m_stop(stop) {}

void CLanReceive::LoadDefaultFileName() {
  // The name is loaded once; later calls keep the loaded text.
  if (m_defaultFileName.empty()) m_defaultFileName = platform::LoadResourceString("parcelwing", IDS_DEFAULT_FILE_NAME);
}

// ---- Start and stop

HRESULT CLanReceive::StartDataListener() {
  // The thread starts only when the listener opened. A failed open returns S_OK after its notice;
  // only a thread that cannot start gives E_FAIL. Data connections get a backlog of 100, while
  // command connections get SOMAXCONN.
  if (OpenListener(m_config.dataPort, 100, u"CreateSocketPerPort", &m_dataListener, &m_boundDataPort) &&
      !m_threads.Start([this] { CreateSocketPerPort(); })) {
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CLanReceive::StartCommandListener() {
  if (OpenListener(m_config.commandPort, SOMAXCONN, u"ListenTCPCommand", &m_commandListener, &m_boundCommandPort) &&
      !m_threads.Start([this] { ListenTCPCommand(); })) {
    return E_FAIL;
  }
  return S_OK;
}

void CLanReceive::Unblock() {
  // The listeners are shut but not closed, so their sockets stay valid for the listener threads;
  // Close resets them afterwards.
  platform::ShutdownSocket(m_commandListener.Get());
  platform::ShutdownSocket(m_dataListener.Get());
}

void CLanReceive::Close() {
  m_commandReaders.StopAll();
  m_pendingOffers.TakeAll();  // their connections close
  m_commandListener.Reset();
  m_dataListener.Reset();
  // Both ports go back to 0, so they read as unbound until the listeners are opened again.
  m_boundDataPort.store(0);
  m_boundCommandPort.store(0);
}

void CLanReceive::ClearReceiveFolderLocked() {
  m_links.Lock().AssertHeld();
  m_currentReceiveFolder.clear();
}

// ---- Listeners

bool CLanReceive::OpenListener(WORD port, int backlog, LPCWSTR routine, platform::UniqueSocket* listener,
                               std::atomic<WORD>* bound) {
  // bound is zeroed first, so it stays 0 after any failed step.
  bound->store(0);
  // Each failing step shows the routine's name, the step and the error code, then resets the
  // listener so it is invalid afterwards.
  auto fail = [&](LPCWSTR step) {
    const int error = static_cast<int>(platform::GetLastError());
    View().Notice(platform::Format((std::u16string(routine) + step).c_str(), error));
    listener->Reset();
    return false;
  };
  listener->Reset(platform::CreateTcpSocket());
  if (!listener->Valid()) return fail(u": socket() failed = %d");
  const int on = 1;
  if (::setsockopt(listener->Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
    platform::SetLastErrorFromErrno();
    return fail(u": setsockopt-SO_REUSEADDR failed = %d");
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  const std::string address = m_local.AddressText();
  // The listener binds only to the run's address text. A text that is not IPv4 takes the same path
  // as a failed bind.
  if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
      ::bind(listener->Get(), reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    platform::SetLastErrorFromErrno();
    return fail(u": bind failed = %d");
  }
  if (::listen(listener->Get(), backlog) != 0) {
    platform::SetLastErrorFromErrno();
    return fail(u": listen failed = %d");
  }
  socklen_t length = sizeof(local);
  // The port actually bound is read back, so a configured port of 0 publishes the port the system
  // chose. A failed getsockname leaves 0 but still returns true.
  if (::getsockname(listener->Get(), reinterpret_cast<sockaddr*>(&local), &length) == 0) bound->store(ntohs(local.sin_port));
  return true;
}

namespace {

// Waits for and accepts one connection: the socket; INVALID_SOCKET when there was none,
// with *fatal set after a failure that ends the listener.
platform::SOCKET AcceptOne(platform::SOCKET listener, DWORD waitMs, sockaddr_in* peer, bool* fatal,
                           const char** failedStep) {
  *fatal = false;
  switch (platform::WaitSocketReadable(listener, static_cast<int>(waitMs))) {
    case platform::WaitResult::TimedOut: return platform::INVALID_SOCKET;
    case platform::WaitResult::Failed:
      *fatal = true;
      *failedStep = "select";
      return platform::INVALID_SOCKET;
    case platform::WaitResult::Ready: break;
  }
  socklen_t length = sizeof(*peer);
  // SOCK_CLOEXEC keeps accepted sockets from being inherited across exec.
  const int s = ::accept4(listener, reinterpret_cast<sockaddr*>(peer), &length, SOCK_CLOEXEC);
  if (s >= 0) return s;
  // These errno values mean the call was interrupted or the pending connection went away, and the
  // listener goes on. Any other error ends it.
  if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED && errno != ETIMEDOUT) {
    platform::SetLastErrorFromErrno();
    *fatal = true;
    *failedStep = "accept";
  }
  return platform::INVALID_SOCKET;
}

}  // namespace

void CLanReceive::ListenTCPCommand() {
  while (Running()) {
    sockaddr_in peer{};
    bool fatal = false;
    const char* step = "";
    const platform::SOCKET s = AcceptOne(m_commandListener.Get(), m_timing.listenWait, &peer, &fatal, &step);
    // A stop noticed after the wait also disposes of the socket just accepted, instead of handing
    // it to a reader.
    if (!Running()) {
      platform::CloseSocket(s);
      break;
    }
    if (fatal) {
      // A fatal accept or wait ends this listener thread after the notice; nothing here restarts
      // it.
      View().Notice(
          platform::Format(u"ListenTCPCommand: %S failed = %d", step, static_cast<int>(platform::GetLastError())));
      return;
    }
    // Parked offers past their deadline are dropped on every pass, whether or not a connection
    // arrived.
    m_pendingOffers.TakeExpired(std::chrono::steady_clock::now());  // their connections close
    if (s == platform::INVALID_SOCKET) {
      // A false Pause means the program is stopping.
      if (!m_threads.Pause(m_timing.listenIdlePause)) break;
      continue;
    }
    const std::u16string address = PeerAddress(peer);
    // A peer not linked yet may be a phone whose announcement the scanner has not handled
    // yet: it is read as a guest (linked devices keep their readers) and its offer waits
    // for its link within the document's deadline.
    const bool linked = IsLinked(address);
    // Each connection is read on a thread of its own, within its deadline. The reader holds
    // the connection alone: unless a link keeps it for its answer, it closes with the reader
    // (or at once, when no reader could take it).
    auto connection = std::make_shared<LanConnection>(s);
    // The cancel holds only a weak reference, so it shuts the connection while some reader still
    // has it, and never keeps it alive itself.
    std::weak_ptr<LanConnection> watched = connection;
    m_commandReaders.Start(
        address,
        [this, connection = std::move(connection), address]() mutable {
          HandleCommandConnection(connection, address);
          connection.reset();
        },
        [watched] {
          if (auto open = watched.lock()) open->Shutdown();
        },
        !linked);
  }
}

// One command connection: read until a whole document is there, within the deadline. A
// document past the bound is refused and the user told; any other failure, and a whole
// document that does not parse, ends this connection, not the listener.
void CLanReceive::HandleCommandConnection(const LanConnectionRef& connection, const std::u16string& peer) {
  auto stream = platform::ComPtr<CStreamBuffer>::Attach(new (std::nothrow) CStreamBuffer);
  // When the stream cannot be made or sized, the connection is dropped without being read.
  if (!stream || FAILED(stream->InitData(4096))) return;
  const std::function<bool()> stopping = [this] { return m_commandReaders.Stopping(); };
  // The connection's one deadline: its reads, and the wait of its offer for its link.
  platform::WaitEnd end(std::chrono::milliseconds(m_timing.documentDeadline), stopping);
  // This turns the remaining time of the one deadline into a time point for the parked offer or
  // for the wait for a link.
  const auto deadline = [&end] { return std::chrono::steady_clock::now() + end.Left(); };
  for (;;) {
    // Any outcome other than taken (deadline, stop or failure) ends the connection silently.
    if (platform::WaitSocketWithin(connection->Get(), platform::SocketWaitFor::kReadable, end, kReadSlice) !=
        platform::WaitOutcome::kTaken)
      return;
    // Everything that is there is taken before the document is looked for.
    HRESULT read = S_OK;
    m_links.AssertNotHeld();
    // Receives of what is pending repeat until nothing is left, so a document that came in several
    // segments is gathered in one pass.
    do {
      read = CLanDocuments::ReadCommandBytes(stream.Get(), 0, connection->Get());
    } while (read == S_OK && platform::SocketBytesAvailable(connection->Get()) > 0);
    if (read != S_OK) {  // closed, failed or too long
      // Only a stream that reached the bound gets the refusal; a close or a failed receive ends
      // silently.
      if (stream->GetLength() >= kMaxProtocolDocument) RefuseOffer(peer, connection, std::u16string(), OfferRefusal::TooLong);
      return;
    }
    stream->Seek(0, STREAM_SEEK_BEGIN);
    auto document = platform::ComPtr<CServiceProtocolV2>::Attach(new (std::nothrow) CServiceProtocolV2);
    if (!document) return;
    platform::ComPtr<IServiceProtocol> request;
    if (!CLanDocuments::ParseProtocolDocument(stream.Get(), request.Put(), document.Get())) {
      if (stream->GetPosition() > 0) return;  // a whole document that does not parse
      continue;
    }
    bool present = false;
    const std::u16string name = ReadText(request.Get(), PROTOCOL_COMMAND_NAME, &present);
    // Only REQUEST documents are handled, with the name compared ignoring case; any other command
    // ends the connection.
    if (!platform::IEquals(name, u"REQUEST")) return;
    if (IsLinked(peer)) {
      OnFileRequest(peer, request.Get(), connection);
    } else if (stream->GetLength() <= CPendingOffers::kMaxOfferBytes) {
      // The offer waits for its link without this reader.
      std::string document(size_t(stream->GetLength()), '\0');
      stream->Seek(0, STREAM_SEEK_BEGIN);
      // A short read drops the offer.
      if (stream->Read(document.data(), DWORD(document.size())) != document.size()) return;
      ParkOffer(peer, connection, std::move(document), deadline());
    } else if (WaitForLink(peer, connection, deadline())) {
      OnFileRequest(peer, request.Get(), connection);
    }
    return;
  }
}

// ---- Data

void CLanReceive::CreateSocketPerPort() {
  while (Running()) {
    sockaddr_in peer{};
    bool fatal = false;
    const char* step = "";
    const platform::SOCKET s = AcceptOne(m_dataListener.Get(), m_timing.listenWait, &peer, &fatal, &step);
    if (!Running()) {
      platform::CloseSocket(s);
      break;
    }
    if (fatal) {
      View().Notice(
          platform::Format(u"CreateSocketPerPort: %S failed = %d", step, static_cast<int>(platform::GetLastError())));
      return;
    }
    // An unmatched data connection is not kept: OnDataConnection returns without taking it from
    // the UniqueSocket.
    if (s != platform::INVALID_SOCKET) OnDataConnection(platform::UniqueSocket(s), PeerAddress(peer));
    // Agreed offers are expired on every pass, also after a connection was accepted.
    ExpireAgreedOffers();
    if (s == platform::INVALID_SOCKET && !m_threads.Pause(m_timing.listenIdlePause)) break;
  }
}

void CLanReceive::ExpireAgreedOffers() {
  // A dataSilence of 0 turns the expiry off.
  if (m_timing.dataSilence == 0) return;
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::shared_ptr<ILanProgressSink>> failed;
  {
    platform::AutoLock hold(m_links.Lock());
    for (const auto& link : m_links.ListLocked()) {
      // A link is released only when it is offered, its agree answer has been sent, and no data
      // connection has come for dataSilence. With 30000, a link agreed at time t goes on the first
      // pass after t plus 30 seconds.
      if (link->receiveState != device_link_tag::RECEIVE_OFFERED || link->agree != device_link_tag::AGREE_SENT ||
          now - link->agreedAt < std::chrono::milliseconds(m_timing.dataSilence)) {
        continue;
      }
      // The progress targets are copied and posted only after the link lock is released.
      failed.push_back(link->receiveProgress);
      ReleaseTransferLocked(*link);
    }
  }
  // The dialog ends as for a data connection that went silent; no file was made.
  for (const auto& progress : failed) {
    if (progress) progress->PostReceiveProgress({LAN_PROGRESS_FAILED, kLanFailedSilent});
  }
}

void CLanReceive::OnDataConnection(platform::UniqueSocket connection, const std::u16string& peer) {
  platform::AutoLock hold(m_links.Lock());
  device_link_tag* link = m_links.FindByAddressLocked(peer);
  if (!link || link->receiveState != device_link_tag::RECEIVE_OFFERED) return;  // closed at once
  switch (link->agree) {
    case device_link_tag::AGREE_SENDING:
      // The answer is on its way: the connection waits for its outcome.
      if (!link->parkedData) link->parkedData = std::make_shared<LanConnection>(connection.Release());
      return;
    case device_link_tag::AGREE_SENT:
      StartDownloadLocked(*link, std::make_shared<LanConnection>(connection.Release()));
      return;
    default: return;
  }
}

bool CLanReceive::StartDownloadLocked(device_link_tag& link, LanConnectionRef data) {
  m_links.Lock().AssertHeld();
  // The state changes before the thread starts. When the start fails, ReleaseTransferLocked
  // releases the link again.
  link.receiveState = device_link_tag::RECEIVE_RECEIVING;
  link.receiveData = data;
  LanConnectionRef command = link.receiveCommand;
  // The body takes copies of the link's fields, so the thread needs neither the link lock nor the
  // link itself.
  auto body = [this, address = link.address, files = link.receiveFiles, sender = link.senderFolder, data,
               progress = link.receiveProgress]() mutable {
    DownLoadFileThread(address, std::move(files), sender, data, progress);
  };
  // The cancel shuts the data connection and, when there is one, the command connection.
  auto cancel = [data, command] {
    data->Shutdown();
    if (command) command->Shutdown();
  };
  if (m_transfers.Start(std::move(body), std::move(cancel))) return true;
  ReleaseTransferLocked(link);
  return false;
}

void CLanReceive::DownLoadFileThread(std::u16string address, std::vector<receive_file_tag> files, std::u16string sender,
                                     LanConnectionRef data, std::shared_ptr<ILanProgressSink> progress) {
  // The receive folder is read when the thread starts. An empty folder means nothing is received
  // and the dialog gets LAN_PROGRESS_FAILED.
  const std::string root = platform::Utf16ToUtf8(m_local.ReceiveFolder());
  std::vector<ReceiveItem> items;
  for (const auto& file : files) items.push_back({static_cast<uint64_t>(file.size), platform::Utf16ToUtf8(file.target)});
  DataChannelHooks hooks;
  // The hooks capture progress, files and sender by reference. These live in this frame until
  // RunReceive returns.
  hooks.post = [this, &progress](const LanProgress& step) {
    m_links.AssertNotHeld();
    if (progress) progress->PostReceiveProgress(step);
  };
  hooks.pause = [this](DWORD ms) { return m_transfers.Pause(ms); };
  hooks.piecePause = m_timing.piecePause;
  hooks.silenceLimit = m_timing.dataSilence;
  hooks.minRateBytes = m_timing.minRateBytes;
  hooks.minRateWindow = m_timing.minRateWindow;
  // index is the file's position in files. The log line names the sender folder, the target, the
  // failure's text and its code.
  hooks.fileFailed = [&files, &sender](size_t index, DWORD why) {
    TraceOutput(TRACE_LOGFILE | TRACE_TIME, TRACE_LEVEL_ALWAYS, u"DownLoadFileThread: %s/%s 未能保存：%s (%u)\r\n",
                sender, files[index].target, StoreFailureText(why), why);
  };
  DWORD error = 0;
  const DataChannelEnd end = root.empty() ? DataChannelEnd::Failed
                                          : RunReceive(data->Get(), root, platform::Utf16ToUtf8(sender), items, hooks, &error);
  if (root.empty()) hooks.post({LAN_PROGRESS_FAILED, 0});
  if (end == DataChannelEnd::BufferFailed) {
    View().Notice(platform::Format(u"DownLoadFileThread: setsockopt-SO_RCVBUF failed = %d", static_cast<int>(error)));
    hooks.post({LAN_PROGRESS_ALL_DONE, 1});
  }
  // The link is released on every end, with this thread's data connection identifying the
  // transfer.
  ReleaseTransfer(address, data);
}

/*
 * Runs a push of files to one device. PushFiles works on the caller's thread: it checks that the
 * link is idle, opens each listed file to build the offer, marks the link waiting and starts
 * PushWorker on a transfer thread. The worker connects to the command port, sends the REQUEST and
 * waits in WaitForReply for the RESPONSE. On acceptance, UploadFiles connects to the data port the
 * reply names and hands every offered file to RunSend. The link and the worker share a
 * CPushSession, whose lock guards its two connections and its cancel flag. ReleasePush frees the
 * link only while the link still holds that same session.
 */
#include "transfer_program/lan/lan_push.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/streams/stream_buffer.h"
#include "common/xml/xml_safe_text.h"
#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/base/last_error.h"
#include "platform/base/wstr.h"
#include "platform/desktop/registry_profile.h"
#include "platform/fs/file.h"
#include "platform/net/address.h"
#include "platform/reg/registry.h"
#include "platform/sync/socket_wait.h"
#include "transfer_program/lan/command_documents.h"
#include "transfer_program/lan/data_channel.h"
#include "transfer_program/lan/lan_documents.h"

namespace {

// SIZE holds the low 32 bits of a size: larger files are not offered.
constexpr uint64_t kLargestOffered = 0xFFFFFFFFull;

// Section "Settings" of the desktop programs' profile: the PC name sent in every request.
constexpr char16_t kSettingsSection[] = u"Settings";
constexpr char16_t kComputerNameEntry[] = u"ComputerName";

// gethostname gets one byte less than the buffer, so the zero-filled array keeps a terminator even
// for a truncated name. A failure yields an empty name, which callers turn into E_FAIL.
std::u16string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0) return std::u16string();
  return platform::Utf8ToUtf16(name);
}

std::u16string NameOfPath(const std::u16string& path) {
  // Both slash kinds separate. For u"C:\\dir/a.txt" the last one is at index 6 and the name is
  // u"a.txt". A path with no slash is its own name.
  const size_t slash = path.find_last_of(u"/\\");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// ---- The session

bool CPushSession::Attach(LanConnectionRef& slot, platform::SOCKET s) {
  // The connection object is made before the lock is taken. When the session is already cancelled,
  // it is not stored, so a socket that finishes connecting after a cancel never becomes one of the
  // session's connections.
  auto connection = std::make_shared<LanConnection>(s);
  std::lock_guard<std::mutex> hold(lock);
  if (cancelled) return false;
  slot = std::move(connection);
  return true;
}

LanConnectionRef CPushSession::Command() {
  std::lock_guard<std::mutex> hold(lock);
  return command;
}

LanConnectionRef CPushSession::Data() {
  std::lock_guard<std::mutex> hold(lock);
  return data;
}

bool CPushSession::Cancelled() {
  std::lock_guard<std::mutex> hold(lock);
  return cancelled;
}

void CPushSession::Cancel() {
  std::lock_guard<std::mutex> hold(lock);
  cancelled = true;
  // Shutdown reaches only the connections attached so far. One attached later is refused by
  // Attach, because the flag is already set.
  if (command) command->Shutdown();
  if (data) data->Shutdown();
}

// ---- The caller's side

void CLanPush::SetPushFileList(const std::vector<std::u16string>& paths) {
  std::lock_guard<std::mutex> hold(m_listLock);
  m_pushFileList = paths;
}

HRESULT CLanPush::PushFiles(const std::u16string& address, std::shared_ptr<ILanProgressSink> progress) {
  // S_OK while the device is known and idle; otherwise the notice and E_FAIL.
  auto checkDevice = [&]() -> HRESULT {
    std::u16string busyName;
    bool found = false;
    {
      platform::AutoLock hold(m_links.Lock());
      if (device_link_tag* link = m_links.FindByAddressLocked(address)) {
        found = true;
        // The return leaves from inside the lock scope. For a busy link, its name is copied out so
        // the notice can be shown after the link lock is released, as View requires.
        if (link->pushState == device_link_tag::PUSH_IDLE) return S_OK;
        busyName = link->name;
      }
    }
    View().Notice(found ? platform::Format(u"%s正在接收文件，请稍后...", busyName.c_str())
                        : std::u16string(u"请选择设备"));
    return E_FAIL;
  };
  HRESULT hr = checkDevice();
  if (FAILED(hr)) return hr;

  std::vector<std::u16string> paths;
  {
    std::lock_guard<std::mutex> hold(m_listLock);
    // The list is copied, so a later SetPushFileList does not change the offer of this push.
    paths = m_pushFileList;
  }
  auto session = std::make_shared<CPushSession>();
  session->address = address;
  session->progress = std::move(progress);
  for (size_t i = 0; i < paths.size(); ++i) {
    platform::File file;
    uint64_t size = 0;
    if (!file.Open(platform::Utf16ToUtf8(paths[i]), platform::GENERIC_READ, platform::FILE_SHARE_READ,
                   platform::OPEN_EXISTING) ||
        !file.GetLength(&size) || size == 0) {
      continue;  // not offered; its number is not reused
    }
    if (size > kLargestOffered) {
      View().Notice(platform::Format(u"%s 不小于4GB，不能直接推送。", NameOfPath(paths[i]).c_str()));
      continue;
    }
    // The id is the file's 1-based position in the list. With three paths where the second is
    // empty, the offered ids are "1" and "3".
    session->files.push_back({platform::Format(u"%u", static_cast<unsigned>(i + 1)), NameOfPath(paths[i]), size, 0,
                              paths[i]});
  }
  // When no file could be opened or every file was empty, there is nothing to offer. That counts
  // as success and leaves the link untouched.
  if (session->files.empty()) return S_OK;

  {
    platform::AutoLock hold(m_links.Lock());
    device_link_tag* link = m_links.FindByAddressLocked(address);
    // The state is checked again under the lock, because another push may have claimed the link
    // since checkDevice. Only the first push to reach this block moves the link to PUSH_WAITING
    // and stores its session.
    if (!link || link->pushState != device_link_tag::PUSH_IDLE) hr = E_FAIL;
    if (SUCCEEDED(hr)) {
      link->pushState = device_link_tag::PUSH_WAITING;
      link->push = session;
    }
  }
  if (FAILED(hr)) {
    // This runs only to show the notice for the link's current state; its result is ignored.
    checkDevice();  // another push came first
    return E_FAIL;
  }
  // The second function is the transfer set's cancel for this worker. When the thread cannot
  // start, ReleasePush returns the link to idle.
  if (!m_transfers.Start([this, session] { PushWorker(session); }, [session] { session->Cancel(); })) {
    ReleasePush(session);
    return E_FAIL;
  }
  return S_OK;
}

void CLanPush::StopPushToDevice(const std::u16string& address) {
  std::shared_ptr<CPushSession> session;
  {
    platform::AutoLock hold(m_links.Lock());
    device_link_tag* link = m_links.FindByAddressLocked(address);
    if (!link) return;
    // The session is moved out under the lock and cancelled after the lock is released. The link
    // is therefore idle at once, even while the worker is still unwinding. The worker's own later
    // ReleasePush then finds another session, or none, and leaves the link as it is.
    session = std::move(link->push);
    link->push.reset();
    link->pushState = device_link_tag::PUSH_IDLE;
  }
  if (session) session->Cancel();
}

bool CLanPush::GetPushState(const std::u16string& address, LONG* state) {
  platform::AutoLock hold(m_links.Lock());
  device_link_tag* link = m_links.FindByAddressLocked(address);
  if (!link) return false;
  *state = link->pushState;
  return true;
}

void CLanPush::ReleasePush(const std::shared_ptr<CPushSession>& session) {
  {
    platform::AutoLock hold(m_links.Lock());
    device_link_tag* link = m_links.FindByAddressLocked(session->address);
    // Only a link still holding this same session is reset. After a stop and a new push, the link
    // holds the newer session and stays as it is.
    if (link && link->push == session) {
      link->push.reset();
      link->pushState = device_link_tag::PUSH_IDLE;
    }
  }
  // The cancel runs on every path, including when the link has moved on, so both connections of
  // this session are shut when its worker ends.
  session->Cancel();
}

// ---- The worker

std::function<bool()> CLanPush::StopOf(CPushSession& session) {
  // A quit, and the user's cancel of this push, end its connect.
  return [this, &session] { return m_transfers.Stopping() || session.Cancelled(); };
}

platform::SOCKET CLanPush::ConnectToDevice(const std::string& address, WORD port, const LanTiming& timing,
                                           const std::function<bool(DWORD)>& pause,
                                           const std::function<bool()>& stopAsked) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  // A zero port, or a text that is not a dotted IPv4 address, fails before any socket is made.
  if (port == 0 || !platform::ParseDottedAddress(address.c_str(), to.sin_addr)) return platform::INVALID_SOCKET;
  // A connectAttempts of 0 still gives one attempt. The pause comes before every attempt but the
  // first. A false pause, or a stop request, ends the loop with INVALID_SOCKET.
  for (DWORD attempt = 0; attempt < std::max<DWORD>(timing.connectAttempts, 1); ++attempt) {
    if ((attempt > 0 && !pause(timing.connectPause)) || (stopAsked && stopAsked())) break;
    platform::UniqueSocket s(platform::CreateTcpSocket());
    // Only a connected socket is released to the caller; the socket of a failed attempt stays with
    // UniqueSocket.
    if (s.Valid() && platform::ConnectSocketWithin(s.Get(), to, timing.connectTimeout, stopAsked)) return s.Release();
  }
  return platform::INVALID_SOCKET;
}

HRESULT CLanPush::GetRequestPcName(std::u16string* name) {
  if (!name) return E_INVALIDARG;
  platform::desktop::RegistryProfile profile;
  if (!profile.HasSection(kSettingsSection)) {
    *name = HostName();
    if (name->empty()) return E_FAIL;
    profile.WriteString(kSettingsSection, kComputerNameEntry, *name);
    return S_OK;
  }
  DWORD type = 0;
  std::vector<BYTE> data;
  if (profile.GetValue(kSettingsSection, kComputerNameEntry, &type, &data) && type == platform::REG_SZ &&
      data.size() >= sizeof(char16_t)) {
    // The value arrives as raw bytes. A byte count of 7 gives 3 characters and drops the odd byte.
    // The resize then cuts at the first zero character, so a stored terminator does not become
    // part of the name.
    std::u16string value(data.size() / sizeof(char16_t), u'\0');
    std::memcpy(value.data(), data.data(), value.size() * sizeof(char16_t));
    value.resize(std::u16string_view(value.c_str()).size());
    *name = value;
    return S_OK;
  }
  *name = HostName();
  return name->empty() ? E_FAIL : S_OK;
}

HRESULT CLanPush::SendFileRequest(CPushSession& session, platform::SOCKET s) {
  std::u16string pcName;
  HRESULT hr = GetRequestPcName(&pcName);
  if (FAILED(hr)) return hr;
  platform::ComPtr<IServiceProtocol> document;
  if (FAILED(CLanDocuments::CreateProtocolDocument(document.Put(), IDS_PROTOCOL_REQUEST))) return 1;
  hr = document->SetString(PROTOCOL_DEVICE_NAME, nullptr, XmlSafeText(pcName).c_str());
  if (FAILED(hr)) return hr;
  // Every file of the session is offered in list order, with its id, name and size. The first
  // failing append ends the request.
  for (const auto& file : session.files) {
    hr = CLanDocuments::AppendOfferedFile(document.Get(), file.id.c_str(), file.name.c_str(), file.size);
    if (FAILED(hr)) return hr;
  }
  auto stream = platform::ComPtr<CStreamBuffer>::Attach(new (std::nothrow) CStreamBuffer);
  if (!stream || FAILED(stream->InitData(0))) return E_OUTOFMEMORY;
  if (FAILED(document->SaveToStream(stream.Get()))) return 1;
  // The saved document is measured before it is sent. One larger than kMaxProtocolDocument is not
  // sent at all, because the command readers never take more than that bound; the user is asked to
  // split the push instead.
  if (stream->GetLength() > kMaxProtocolDocument) {
    View().Notice(u"选择的文件太多，无法一次推送，请分几次推送。");
    return 1;
  }
  // Sending blocks on the socket, so the link lock must not be held here.
  m_links.AssertNotHeld();
  return CLanDocuments::SendProtocolDocument(stream.Get(), s, m_timing.documentSendPause) == 0 ? S_OK : 1;
}

void CLanPush::PushWorker(std::shared_ptr<CPushSession> session) {
  const std::string address = platform::Utf16ToUtf8(session->address);
  auto pause = [this](DWORD ms) { return m_transfers.Pause(ms); };
  // The connect gives up on a quit or on this session's cancel. Between attempts it waits through
  // the transfer set's Pause, which also ends early on a quit.
  const platform::SOCKET s = ConnectToDevice(address, m_config.commandPort, m_timing, pause, StopOf(*session));
  if (s == platform::INVALID_SOCKET) {
    // During a quit no notice is shown, but the dialog still gets LAN_PROGRESS_FAILED.
    if (!m_transfers.Stopping()) View().Notice(u"连接超时，请确认设备是否在线");
    session->Post({LAN_PROGRESS_FAILED, 0});
    ReleasePush(session);
    return;
  }
  // Attach fails only when the session was already cancelled. Nothing is posted then, and the
  // socket is not kept by the session.
  if (!session->Attach(session->command, s)) {
    ReleasePush(session);
    return;
  }
  if (SendFileRequest(*session, s) != S_OK) {
    session->Post({LAN_PROGRESS_FAILED, 0});
    ReleasePush(session);
    return;
  }
  WORD dataPort = 0;
  // Stopped posts nothing, because it comes from a quit or a cancel. Every other outcome is
  // reported to the dialog before the link is released.
  switch (WaitForReply(*session, &dataPort)) {
    case ReplyEnd::Accepted: UploadFiles(*session, dataPort); break;
    case ReplyEnd::Refused: session->Post({LAN_PROGRESS_REFUSED, 0}); break;
    case ReplyEnd::NoAnswer: session->Post({LAN_PROGRESS_NO_ANSWER, 0}); break;
    case ReplyEnd::Failed: session->Post({LAN_PROGRESS_FAILED, 0}); break;
    case ReplyEnd::Stopped: break;
  }
  ReleasePush(session);
}

// The reply wait. Bytes are kept across reads until a whole RESPONSE is there; empty rounds
// are counted until the answer arrives and no longer.
CLanPush::ReplyEnd CLanPush::WaitForReply(CPushSession& session, WORD* dataPort) {
  const LanConnectionRef command = session.Command();
  // A null command connection means none was attached, and the wait ends as Stopped.
  if (!command) return ReplyEnd::Stopped;
  auto stream = platform::ComPtr<CStreamBuffer>::Attach(new (std::nothrow) CStreamBuffer);
  if (!stream || FAILED(stream->InitData(4096))) return ReplyEnd::Failed;
  DWORD emptyRounds = 0;
  for (;;) {
    if (m_transfers.Stopping()) return ReplyEnd::Stopped;
    switch (platform::WaitSocketReadable(command->Get(), static_cast<int>(m_timing.replyWaitRound))) {
      case platform::WaitResult::Failed: return ReplyEnd::Failed;
      case platform::WaitResult::TimedOut:
        // Only timed-out rounds count. For example, with replyWaitRounds 10 and replyWaitRound
        // 1000, ten silent waits of a second each (plus the pauses between them) end as NoAnswer.
        // A replyWaitRounds of 0 ends at the first timeout.
        if (++emptyRounds >= m_timing.replyWaitRounds) return ReplyEnd::NoAnswer;
        if (!m_transfers.Pause(m_timing.replyWaitPause)) return ReplyEnd::Stopped;
        continue;
      case platform::WaitResult::Ready: break;
    }
    {
      // The cancel flag is checked under the session lock before reading, so a cancel that arrived
      // during the wait is not followed by a read.
      std::lock_guard<std::mutex> hold(session.lock);
      if (session.cancelled) return ReplyEnd::Stopped;
    }
    m_links.AssertNotHeld();
    // With the wait flag set, the read repeats while more bytes are pending, and appends them to
    // the bytes kept from earlier rounds.
    const HRESULT read = CLanDocuments::ReadReplyBytes(stream.Get(), 1, command->Get(), m_timing.replyReadPause);
    // The refusal is read from the raw text, whatever declaration or form the document has.
    const DWORD received = static_cast<DWORD>(stream->GetLength());
    const char* raw = received ? reinterpret_cast<const char*>(stream->GetBuffer(0, received)) : nullptr;
    // The refusal test runs on all bytes gathered so far, before any parsing.
    if (raw && IsRefusalText(std::string_view(raw, received))) return ReplyEnd::Refused;
    // Parsing always starts from the first gathered byte, since the stream keeps everything
    // received.
    stream->Seek(0, STREAM_SEEK_BEGIN);
    auto document = platform::ComPtr<CServiceProtocolV2>::Attach(new (std::nothrow) CServiceProtocolV2);
    if (!document) return ReplyEnd::Failed;
    platform::ComPtr<IServiceProtocol> reply;
    if (!CLanDocuments::ParseProtocolDocument(stream.Get(), reply.Put(), document.Get())) {
      // Closed, failed, past the bound without a document, or a whole one that does not
      // parse: the exchange ends and the link is free again.
      if (read != S_OK || stream->GetPosition() > 0) return ReplyEnd::Failed;
      continue;
    }
    // The reply is the bytes from the start up to where parsing stopped. They are passed, with the
    // parsed document, to ReadDeviceReply.
    const DWORD end = static_cast<DWORD>(stream->GetPosition());
    const char* bytes = reinterpret_cast<const char*>(stream->GetBuffer(0, end));
    std::vector<std::u16string> accepted;
    const ReplyRead answer =
        ReadDeviceReply(bytes ? std::string_view(bytes, end) : std::string_view(), reply.Get(), &accepted, dataPort);
    if (answer == ReplyRead::Refused) return ReplyEnd::Refused;
    // LAN_PROGRESS_ACCEPTED is posted once, before any file is marked. Ids are compared ignoring
    // case, and an id the offer does not contain marks nothing.
    if (!accepted.empty()) {
      session.Post({LAN_PROGRESS_ACCEPTED, 0});
      for (const std::u16string& id : accepted) {
        for (auto& file : session.files) {
          if (platform::IEquals(file.id, id)) file.accepted = 1;
        }
      }
    }
    // NoPort ends as Failed, even though LAN_PROGRESS_ACCEPTED may already have been posted.
    if (answer == ReplyRead::NoPort) return ReplyEnd::Failed;
    // Any other answer goes on to the upload, even one that accepted no file.
    return ReplyEnd::Accepted;
  }
}

void CLanPush::UploadFiles(CPushSession& session, WORD dataPort) {
  const std::string address = platform::Utf16ToUtf8(session.address);
  auto pause = [this](DWORD ms) { return m_transfers.Pause(ms); };
  const platform::SOCKET s = ConnectToDevice(address, dataPort, m_timing, pause, StopOf(session));
  if (s == platform::INVALID_SOCKET) {
    if (!m_transfers.Stopping()) View().Notice(u"连接超时，请确认设备是否在线");
    session.Post({LAN_PROGRESS_FAILED, 0});
    return;
  }
  // A cancel during the connect ends here with nothing posted; the worker's ReleasePush follows.
  if (!session.Attach(session.data, s)) return;
  {
    platform::AutoLock hold(m_links.Lock());
    device_link_tag* link = m_links.FindByAddressLocked(session.address);
    // The link moves to PUSH_SENDING only while it still holds this session. A link freed by
    // StopPushToDevice keeps its idle state.
    if (link && link->push.get() == &session) link->pushState = device_link_tag::PUSH_SENDING;
  }
  std::vector<SendItem> items;
  // Every offered file is listed, in offer order and with its accepted flag, so RunSend sees the
  // whole offer, including the files the device did not take.
  for (const auto& file : session.files) items.push_back({platform::Utf16ToUtf8(file.path), file.size, file.accepted != 0});
  DataChannelHooks hooks;
  // The hook captures the session by reference. It is used only inside RunSend, which returns
  // before UploadFiles does.
  hooks.post = [this, &session](const LanProgress& step) {
    m_links.AssertNotHeld();
    session.Post(step);
  };
  hooks.pause = pause;
  hooks.piecePause = m_timing.piecePause;
  hooks.silenceLimit = m_timing.dataSilence;
  hooks.minRateBytes = m_timing.minRateBytes;
  hooks.minRateWindow = m_timing.minRateWindow;
  DWORD error = 0;
  m_links.AssertNotHeld();
  // Only a failure to set the send buffer is handled here: the user sees a notice, and the dialog
  // is told that every file is handled.
  if (RunSend(s, items, hooks, &error) == DataChannelEnd::BufferFailed) {
    View().Notice(platform::Format(u"UpLoadFileThread: setsockopt-SO_SNDBUF failed = %d", static_cast<int>(error)));
    session.Post({LAN_PROGRESS_ALL_DONE, 1});
  }
}

// CLanReceive's offers and answers: an offer from its REQUEST (parked until its device is
// linked) to the view, and the agreeing or refusing RESPONSE; the link's receive side
// until the data connection comes.
#include "transfer_program/lan/lan_receive.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "common/streams/stream_buffer.h"
#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/res/string_table.h"
#include "platform/sync/bounded_wait.h"
#include "platform/sync/socket_wait.h"
#include "transfer_program/lan/command_documents.h"
#include "transfer_program/lan/lan_documents.h"
#include "transfer_program/lan/receive_target.h"

namespace {

// How often an offer from a peer not linked yet looks for its link.
constexpr int64_t kLinkLookPause = 50;

HRESULT SendRefusal(const LanConnectionRef& connection, DWORD pauseMs) {
  if (!connection) return E_FAIL;
  platform::ComPtr<IServiceProtocol> document;
  HRESULT hr = CLanDocuments::CreateProtocolDocument(document.Put(), IDS_PROTOCOL_REFUSE);
  if (FAILED(hr)) return hr;
  auto stream = platform::ComPtr<CStreamBuffer>::Attach(new (std::nothrow) CStreamBuffer);
  if (!stream || FAILED(stream->InitData(0))) return E_OUTOFMEMORY;
  hr = document->SaveToStream(stream.Get());
  if (FAILED(hr)) return hr;
  return CLanDocuments::SendProtocolDocument(stream.Get(), connection->Get(), pauseMs);
}

}  // namespace

bool CLanReceive::IsLinked(const std::u16string& address) {
  platform::AutoLock hold(m_links.Lock());
  return m_links.FindByAddressLocked(address) != nullptr;
}

void CLanReceive::ParkOffer(const std::u16string& address, const LanConnectionRef& connection, std::string document,
                            std::chrono::steady_clock::time_point deadline) {
  m_pendingOffers.Park({address, connection, std::move(document), deadline}, std::chrono::steady_clock::now());
  // The link may have come between the look and the parking.
  if (IsLinked(address)) OnDeviceLinked(address);
}

void CLanReceive::OnDeviceLinked(const std::u16string& address) {
  m_links.AssertNotHeld();
  std::optional<CPendingOffers::Offer> offer = m_pendingOffers.Take(address, std::chrono::steady_clock::now());
  if (!offer) return;
  std::weak_ptr<LanConnection> watched = offer->connection;
  // Not started (a stop, or no thread): the offer goes, and its connection closes.
  m_commandReaders.Start(
      address, [this, offer = std::move(*offer)]() mutable { TakeUpOffer(std::move(offer)); },
      [watched] {
        if (auto open = watched.lock()) open->Shutdown();
      });
}

void CLanReceive::OnOfferDropped(const std::u16string& address, LanConnectionRef connection) {
  m_links.AssertNotHeld();
  std::weak_ptr<LanConnection> watched = connection;
  // Not started (a stop, or no room for a reader): the connection closes.
  m_commandReaders.Start(
      address,
      [this, connection = std::move(connection)]() mutable {
        SendRefusal(connection, m_timing.documentSendPause);
        connection->Shutdown();
      },
      [watched] {
        if (auto open = watched.lock()) open->Shutdown();
      });
}

void CLanReceive::TakeUpOffer(CPendingOffers::Offer offer) {
  platform::ComPtr<IServiceProtocol> request;
  auto stream = platform::ComPtr<CStreamBuffer>::Attach(new (std::nothrow) CStreamBuffer);
  auto document = platform::ComPtr<CServiceProtocolV2>::Attach(new (std::nothrow) CServiceProtocolV2);
  if (stream && document && SUCCEEDED(stream->InitData(DWORD(offer.document.size()))) &&
      stream->Write(offer.document.data(), DWORD(offer.document.size())) == offer.document.size() &&
      stream->Seek(0, STREAM_SEEK_BEGIN) == 1 &&
      CLanDocuments::ParseProtocolDocument(stream.Get(), request.Put(), document.Get())) {
    OnFileRequest(offer.address, request.Get(), offer.connection);
  } else {
    SendRefusal(offer.connection, m_timing.documentSendPause);  // it was read whole once: no memory now
  }
}

bool CLanReceive::WaitForLink(const std::u16string& address, const LanConnectionRef& connection,
                              std::chrono::steady_clock::time_point deadline) {
  const auto left = [deadline] {
    const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::max<int64_t>(rest.count(), 0);
  };
  // A slice on the connection between looks, instead of a pause: it ends early when the
  // connection is closed or shut down (a newer one took this reader's place).
  const auto waitSlice = [&] {
    const int slice = static_cast<int>(std::min<int64_t>(left(), kLinkLookPause));
    switch (platform::WaitSocketReadable(connection->Get(), slice)) {
      case platform::WaitResult::Failed: return false;
      case platform::WaitResult::TimedOut: return true;
      case platform::WaitResult::Ready:
        return platform::SocketBytesAvailable(connection->Get()) > 0 && m_threads.Pause(static_cast<DWORD>(slice));
    }
    return false;
  };
  bool first = true;
  const auto linked = [&] {
    if (!std::exchange(first, false) && !waitSlice()) return platform::TryOutcome::kFailed;
    return IsLinked(address) ? platform::TryOutcome::kTaken : platform::TryOutcome::kBusy;
  };
  const std::function<bool()> stopping = [this] { return m_commandReaders.Stopping() || !Running(); };
  return platform::WaitWithin(std::chrono::milliseconds(left()), stopping, linked, std::chrono::microseconds(0)) ==
         platform::WaitOutcome::kTaken;
}

// Every offer that gets here is answered: registered on its link (and shown), or refused
// with the protocol's answer on its own connection; none is left to close unanswered.
void CLanReceive::OnFileRequest(const std::u16string& address, IServiceProtocol* request, LanConnectionRef connection) {
  const auto refuse = [&] { SendRefusal(connection, m_timing.documentSendPause); };
  const auto step = [this](OfferStep reached) {
    if (m_offerStepHook) m_offerStepHook(reached);
  };
  step(OfferStep::Arrived);
  // A device whose files are arriving, or whose agreed offer waits for its data, gets the
  // refusal for another offer, on that offer's connection; the transfer under way keeps
  // its own.
  const auto transferring = [this, &address] {
    platform::AutoLock hold(m_links.Lock());
    const device_link_tag* link = m_links.FindByAddressLocked(address);
    return link && IsTransferringLocked(*link);
  };
  if (transferring()) return refuse();
  View().PostToFrame(TrayNotifyMessage{kTrayIconId, kTrayFilesOffered});
  step(OfferStep::Noticed);
  if (!View().IsViewActive()) return refuse();  // nobody could answer it
  std::u16string sender;
  std::vector<receive_file_tag> files;
  OfferRefusal why = OfferRefusal::TooManyFiles;
  switch (ReadFileRequest(request, address, m_defaultFileName, &sender, &files, &why)) {
    case OfferRead::Ignored: return refuse();
    case OfferRead::Refused:
      RefuseOffer(address, connection, sender, why);
      return;
    case OfferRead::Offer: break;
  }
  step(OfferStep::Read);

  const std::u16string root = m_local.ReceiveFolder();
  if (root.empty()) return refuse();
  // The sender's folder, the user's own: one next to it when another member took its name.
  std::u16string senderFolder = MakeReceiveComponent(sender, m_defaultFileName);
  if (std::u16string own = ChooseSenderFolder(platform::Utf16ToUtf8(root), senderFolder); !own.empty())
    senderFolder = std::move(own);
  step(OfferStep::FolderChosen);

  auto offers = std::make_unique<LanOfferList>();
  if (!RegisterOffer(address, connection, sender, senderFolder, root, std::move(files), offers.get()))
    return refuse();
  if (!offers->offers.empty()) View().Post(LanFileRequestMessage{std::move(offers)}.Pack());
}

bool CLanReceive::RegisterOffer(const std::u16string& address, const LanConnectionRef& connection,
                                      const std::u16string& sender, const std::u16string& senderFolder,
                                      const std::u16string& root, std::vector<receive_file_tag> files,
                                      LanOfferList* shown) {
  platform::AutoLock hold(m_links.Lock());
  device_link_tag* link = m_links.FindByAddressLocked(address);
  // The link went since the offer came, or a transfer began since the look above.
  if (!link || IsTransferringLocked(*link)) return false;
  if (link->receiveState == device_link_tag::RECEIVE_IDLE) {
    if (files.empty()) return false;
    for (const auto& file : files) shown->offers.push_back({file.name, file.size, sender, address});
    link->receiveFiles = std::move(files);
    link->senderFolder = senderFolder;
    link->receiveState = device_link_tag::RECEIVE_OFFERED;
    link->agree = device_link_tag::AGREE_NONE;
    link->parkedData.reset();
    m_currentReceiveFolder = root + u"/" + senderFolder;
  }
  // While an offer is shown and not answered, the answer goes out on the connection of
  // the device's latest request, which is not shown again.
  link->receiveCommand = connection;
  return true;
}

void CLanReceive::RefuseOffer(const std::u16string& address, const LanConnectionRef& connection, std::u16string device,
                              OfferRefusal why) {
  if (device.empty()) {
    platform::AutoLock hold(m_links.Lock());
    if (device_link_tag* link = m_links.FindByAddressLocked(address)) device = link->name;
  }
  m_links.AssertNotHeld();
  SendRefusal(connection, m_timing.documentSendPause);
  View().Notice(RefusedOfferNotice(device.empty() ? address : device, why));
}

// ---- The answers

BOOL CLanReceive::CanAnswerRequest(const std::u16string& address) {
  platform::AutoLock hold(m_links.Lock());
  device_link_tag* link = m_links.FindByAddressLocked(address);
  return link && link->receiveState != device_link_tag::RECEIVE_RECEIVING ? 1 : 0;
}

HRESULT CLanReceive::SendAgreeResponse(const std::u16string& address, std::shared_ptr<ILanProgressSink> progress) {
  // Without a data listener (its port was taken) nobody could send: no agreement names
  // port 0. The offer stays open, so the dialog can still refuse it.
  const WORD dataPort = GetDataPort();
  if (dataPort == 0) return E_FAIL;
  platform::ComPtr<IServiceProtocol> document;
  HRESULT hr = CLanDocuments::CreateProtocolDocument(document.Put(), IDS_PROTOCOL_AGREE);
  if (FAILED(hr)) return hr;
  hr = document->SetString(PROTOCOL_PORT, nullptr, platform::Format(u"%u", unsigned(dataPort)).c_str());
  if (FAILED(hr)) return hr;
  std::vector<receive_file_tag> files;
  LanConnectionRef command;
  {
    platform::AutoLock hold(m_links.Lock());
    device_link_tag* link = m_links.FindByAddressLocked(address);
    // The offer went with its link, or was refused: nothing is left to agree to.
    if (!link || link->receiveState != device_link_tag::RECEIVE_OFFERED || !link->receiveCommand) return E_ABORT;
    if (link->agree != device_link_tag::AGREE_NONE) return E_FAIL;
    files = link->receiveFiles;
    command = link->receiveCommand;
    link->receiveProgress = std::move(progress);
    link->agree = device_link_tag::AGREE_SENDING;
  }
  for (const auto& file : files) {
    hr = CLanDocuments::AppendOfferedFile(document.Get(), file.id.c_str(), file.name.c_str(),
                                          static_cast<uint64_t>(file.size));
    if (FAILED(hr)) break;
  }
  bool sent = false;
  if (SUCCEEDED(hr)) {
    auto stream = platform::ComPtr<CStreamBuffer>::Attach(new (std::nothrow) CStreamBuffer);
    if (stream && SUCCEEDED(stream->InitData(0)) && SUCCEEDED(document->SaveToStream(stream.Get()))) {
      m_links.AssertNotHeld();
      sent = CLanDocuments::SendProtocolDocument(stream.Get(), command->Get(), 0) == 0;
    }
    hr = sent ? S_OK : S_FALSE;
  }
  {
    platform::AutoLock hold(m_links.Lock());
    device_link_tag* link = m_links.FindByAddressLocked(address);
    if (link && link->receiveCommand == command && link->agree == device_link_tag::AGREE_SENDING) {
      if (sent) {
        link->agree = device_link_tag::AGREE_SENT;
        link->agreedAt = std::chrono::steady_clock::now();
        if (LanConnectionRef parked = std::move(link->parkedData)) StartDownloadLocked(*link, std::move(parked));
      } else {
        link->agree = device_link_tag::AGREE_NONE;
        link->parkedData.reset();
        if (hr == S_FALSE) link->receiveCommand.reset();
      }
    }
  }
  if (hr == S_FALSE) command->Shutdown();
  if (sent && m_timing.documentSendPause) std::this_thread::sleep_for(std::chrono::milliseconds(m_timing.documentSendPause));
  return hr;
}

HRESULT CLanReceive::SendRefuseResponse(const std::u16string& address) {
  LanConnectionRef command, data;
  bool receiving = false;
  {
    platform::AutoLock hold(m_links.Lock());
    device_link_tag* link = m_links.FindByAddressLocked(address);
    if (!link) return E_FAIL;
    if (link->receiveState == device_link_tag::RECEIVE_RECEIVING) {
      receiving = true;
      command = link->receiveCommand;
      data = link->receiveData;
    } else if (!link->receiveFiles.empty()) {
      command = std::move(link->receiveCommand);
      link->receiveCommand.reset();
      ReleaseTransferLocked(*link);
    } else {
      return S_FALSE;
    }
  }
  if (receiving) {
    // The worker's receive fails; it posts (0, 4) and releases the transfer.
    if (data) data->Shutdown();
    if (command) command->Shutdown();
    return S_OK;
  }
  m_links.AssertNotHeld();
  const HRESULT hr = SendRefusal(command, m_timing.documentSendPause);
  if (command) command->Shutdown();
  return FAILED(hr) ? hr : S_OK;
}

std::u16string CLanReceive::GetReceiveFolder() {
  platform::AutoLock hold(m_links.Lock());
  return m_currentReceiveFolder;
}

bool CLanReceive::GetReceiveState(const std::u16string& address, LONG* state, size_t* files) {
  platform::AutoLock hold(m_links.Lock());
  device_link_tag* link = m_links.FindByAddressLocked(address);
  if (!link) return false;
  *state = link->receiveState;
  if (files) *files = link->receiveFiles.size();
  return true;
}

bool CLanReceive::IsTransferringLocked(const device_link_tag& link) {
  m_links.Lock().AssertHeld();
  return link.receiveState == device_link_tag::RECEIVE_RECEIVING ||
         (link.receiveState == device_link_tag::RECEIVE_OFFERED && link.agree != device_link_tag::AGREE_NONE);
}

void CLanReceive::ReleaseTransferLocked(device_link_tag& link) {
  m_links.Lock().AssertHeld();
  link.receiveState = device_link_tag::RECEIVE_IDLE;
  link.receiveFiles.clear();
  link.agree = device_link_tag::AGREE_NONE;
  for (LanConnectionRef* c : {&link.receiveCommand, &link.receiveData, &link.parkedData}) {
    if (*c) (*c)->Shutdown();
    c->reset();
  }
  link.receiveProgress.reset();
}

void CLanReceive::ReleaseTransfer(const std::u16string& address, const LanConnectionRef& data) {
  platform::AutoLock hold(m_links.Lock());
  device_link_tag* link = m_links.FindByAddressLocked(address);
  if (link && link->receiveData == data) ReleaseTransferLocked(*link);
}

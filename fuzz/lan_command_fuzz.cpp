// Bytes received on the LAN command channel, on arbitrary input: the documents are cut out
// of the received stream with CLanDeviceManager::ParseProtocolDocument, one after the
// other, each into a fresh command-channel document as the listeners do, and each is read
// both as a device's REQUEST (ReadFileRequest) and as its RESPONSE (ReadDeviceReply). No
// crash, no undefined behaviour; the stream position only moves forward and stays inside
// the bytes, an offer stays within its bounds and names every file by one safe path
// component, an ignored document hands out nothing, and a refused one only the sender's
// name (for the notice) and the reason.
#include <cstdint>

#include "common/settings/out_text.h"
#include "common/streams/stream_buffer.h"
#include "fuzz/fuzz_support.h"
#include "platform/base/convert.h"
#include "transfer_program/lan/command_documents.h"
#include "transfer_program/lan/lan_device_manager.h"
#include "transfer_program/lan/receive_target.h"

using fuzz::Check;

namespace {

constexpr char16_t kPeer[] = u"192.168.1.20";
constexpr char16_t kDefaultName[] = u"未命名文件";

void CheckComponent(const std::u16string& name) {
  Check(!name.empty() && name != u"." && name != u"..");
  for (char16_t c : name) Check(c != u'/' && c != u'\\' && c >= 0x20);
  Check(platform::Utf16ToUtf8(name).size() <= kMaxReceiveName);
}

// The sender name the document carries; "-" when it has none.
std::u16string DeviceName(IServiceProtocol* document) {
  OutText text;
  if (FAILED(document->GetString(PROTOCOL_DEVICE_NAME, nullptr, &text.pszText, &text.cchText))) return u"-";
  return text.Str();
}

void ReadAsRequest(IServiceProtocol* document) {
  std::u16string sender = u"-";
  std::vector<receive_file_tag> files(1);
  // TooLong is found by the stream's reader, never by ReadFileRequest.
  OfferRefusal why = OfferRefusal::TooLong;
  const OfferRead read = ReadFileRequest(document, kPeer, kDefaultName, &sender, &files, &why);
  if (read == OfferRead::Ignored) {
    Check(sender == u"-" && files.size() == 1 && why == OfferRefusal::TooLong);
    return;
  }
  if (read == OfferRead::Refused) {
    // The refusal names the sender, as the document gives it, and a reason; no file is kept.
    Check(sender == DeviceName(document) && files.size() == 1);
    Check(why == OfferRefusal::TooManyFiles || why == OfferRefusal::BadSize);
    return;
  }
  Check(files.size() <= kMaxOfferedFiles);
  for (const receive_file_tag& file : files) {
    Check(file.size >= 0 && file.address == kPeer);
    CheckComponent(file.target);
    CheckComponent(NumberedName(file.target, kMaxReceiveNumber));
  }
  CheckComponent(MakeReceiveComponent(sender, kDefaultName));
}

void ReadAsReply(std::string_view bytes, IServiceProtocol* document) {
  std::vector<std::u16string> ids;
  WORD port = 7;
  const ReplyRead read = ReadDeviceReply(bytes, document, &ids, &port);
  if (read == ReplyRead::Refused) Check(ids.empty());
  if (read != ReplyRead::Accepted) Check(port == 7);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxProtocolDocument) return 0;  // the readers never let a stream grow past it
  auto stream = platform::ComPtr<CStreamBuffer>::Attach(new CStreamBuffer);
  Check(SUCCEEDED(stream->InitData(DWORD(size))));
  Check(stream->Write(data, DWORD(size)) == size);
  stream->Seek(0, STREAM_SEEK_BEGIN);
  for (;;) {
    const uint64_t before = stream->GetPosition();
    auto fresh = platform::ComPtr<CServiceProtocolV2>::Attach(new CServiceProtocolV2);
    platform::ComPtr<IServiceProtocol> document;
    const BOOL found = CLanDeviceManager::ParseProtocolDocument(stream.Get(), document.Put(), fresh.Get());
    const uint64_t after = stream->GetPosition();
    Check(after >= before && after <= size);
    if (!found) {
      Check(!document);
      if (after == before) break;
      continue;  // a run that did not parse was passed over
    }
    Check(document.Get() == fresh.Get() && after > before);
    const char* bytes = reinterpret_cast<const char*>(stream->GetBuffer(0, DWORD(after)));
    Check(bytes != nullptr);
    ReadAsRequest(document.Get());
    ReadAsReply(std::string_view(bytes + before, size_t(after - before)), document.Get());
  }
  return 0;
}

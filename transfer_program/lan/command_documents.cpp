/*
 * Reads the offer in a REQUEST and the answer in a RESPONSE, and builds the notice shown for a
 * refused offer. ReadFileRequest collects the ids first, then looks up each file's NAME and SIZE
 * by id, and writes its outputs only for a complete offer. ReadDeviceReply checks the raw bytes
 * for a refusal before it reads the ids and the port.
 */
#include "transfer_program/lan/command_documents.h"

#include <charconv>
#include <cstdint>

#include "common/settings/out_text.h"
#include "common/xml/xml_safe_text.h"
#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "transfer_program/lan/receive_target.h"
#include "transfer_program/lan/lan_service_protocol.h"

namespace {

std::u16string ReadText(IServiceProtocol* document, DWORD id, bool* present) {
  OutText text;
  *present = SUCCEEDED(document->GetString(id, nullptr, &text.pszText, &text.cchText));
  return text.Str();
}

enum class SizeText { Missing, Valid, Refused };

// SIZE as a signed 64-bit decimal (blanks, then an optional sign, then digits); a negative
// value, no digits or an overflow is refused.
SizeText ParseOfferedSize(const std::u16string& text, int64_t* size) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  uint64_t value = 0;
  size_t digits = 0;
  // Digits stop at the first other character, so "12 MB" reads as 12.
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i, ++digits) {
    const unsigned digit = static_cast<unsigned>(text[i] - u'0');
    // Checked before it is taken in: a value past the bound must not wrap back under it.
    if (value > (static_cast<uint64_t>(INT64_MAX) - digit) / 10) return SizeText::Refused;
    // At the bound, a value of 922337203685477580 accepts a final digit 7 (giving INT64_MAX) but
    // refuses an 8.
    value = value * 10 + digit;
  }
  // A bare sign, or blanks alone, have no digits and are refused; "-0" passes as 0.
  if (digits == 0 || (negative && value != 0)) return SizeText::Refused;
  *size = static_cast<int64_t>(value);
  return SizeText::Valid;
}

// The port of an agreeing RESPONSE: decimal, 1 to 65535; 0 otherwise.
WORD ParseDataPort(const std::u16string& text) {
  const std::string narrow = platform::Utf16ToUtf8(text);
  unsigned value = 0;
  // from_chars takes no sign or blank, and the whole text must be digits. "080" gives 80, while "
  // 80" and "70000" both give 0.
  const auto [end, ec] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
  if (ec != std::errc() || end != narrow.data() + narrow.size() || value < 1 || value > 65535) return 0;
  return static_cast<WORD>(value);
}

}  // namespace

bool IsRefusalText(std::string_view reply) {
  const size_t at = reply.find("agree=");
  // at + 7 skips the six characters of agree= and the character after them (the quote), so in
  // agree="0" the 0 sits at at + 7. Text that ends before that position is not a refusal.
  return at != std::string_view::npos && at + 7 < reply.size() && reply[at + 7] == '0';
}

std::u16string RefusedOfferNotice(std::u16string_view device, OfferRefusal why) {
  std::u16string reason;
  switch (why) {
    case OfferRefusal::TooManyFiles: reason = platform::Format(u"一次最多接收 %d 个文件", int(kMaxOfferedFiles)); break;
    case OfferRefusal::BadSize: reason = u"文件大小不是有效的数字"; break;
    case OfferRefusal::TooLong: reason = u"文件请求过大"; break;
  }
  return platform::Format(u"已拒绝“%s”发来的文件：%s。", XmlSafeText(device), reason);
}

OfferRead ReadFileRequest(IServiceProtocol* request, const std::u16string& address, std::u16string_view defaultName,
                          std::u16string* sender, std::vector<receive_file_tag>* files, OfferRefusal* why) {
  bool hasNote = false, hasSender = false;
  ReadText(request, PROTOCOL_FILES_NOTE, &hasNote);
  std::u16string name = ReadText(request, PROTOCOL_DEVICE_NAME, &hasSender);
  if (!hasNote || !hasSender) return OfferRead::Ignored;

  std::vector<receive_file_tag> offered;
  const auto refuse = [&](OfferRefusal reason) {
    *sender = name;
    if (why) *why = reason;
    return OfferRead::Refused;
  };
  // The ids first: an offer of too many files is refused before any of them is read.
  std::vector<std::u16string> ids;
  OutText id;
  for (BOOL more = request->GetFirstItem(PROTOCOL_FILE_ID, nullptr, &id.pszText, &id.cchText); more;
       more = request->GetNextItem(&id.pszText, &id.cchText)) {
    // The count is checked before the push: 8192 ids pass, and an 8193rd id refuses the offer.
    if (ids.size() == kMaxOfferedFiles) return refuse(OfferRefusal::TooManyFiles);
    ids.push_back(id.Str());
  }
  for (const std::u16string& key : ids) {
    OutText fileName, sizeText;
    if (FAILED(request->GetStringAt(PROTOCOL_FILE_NAME, nullptr, key.c_str(), &fileName.pszText, &fileName.cchText)))
      return OfferRead::Ignored;
    int64_t size = 0;
    // A missing SIZE leaves 0; only a SIZE that is present and fails to parse refuses the offer.
    if (SUCCEEDED(
            request->GetStringAt(PROTOCOL_FILE_SIZE, nullptr, key.c_str(), &sizeText.pszText, &sizeText.cchText)) &&
        ParseOfferedSize(sizeText.Str(), &size) == SizeText::Refused) {
      return refuse(OfferRefusal::BadSize);
    }
    offered.push_back({key, fileName.Str(), size, address, MakeReceiveComponent(fileName.Str(), defaultName)});
  }
  *sender = std::move(name);
  *files = std::move(offered);
  return OfferRead::Offer;
}

ReplyRead ReadDeviceReply(std::string_view bytes, IServiceProtocol* reply, std::vector<std::u16string>* acceptedIds,
                          WORD* dataPort) {
  // The refusal is read from the raw bytes before the document, so a refused answer appends no
  // ids.
  if (IsRefusalText(bytes)) return ReplyRead::Refused;
  OutText id;
  for (BOOL more = reply->GetFirstItem(PROTOCOL_FILE_ID, nullptr, &id.pszText, &id.cchText); more;
       more = reply->GetNextItem(&id.pszText, &id.cchText)) {
    acceptedIds->push_back(id.Str());
  }
  OutText port;
  // The ids are already appended when the port turns out to be missing. A port that does not parse
  // still gives Accepted, with 0.
  if (FAILED(reply->GetString(PROTOCOL_PORT, nullptr, &port.pszText, &port.cchText))) return ReplyRead::NoPort;
  *dataPort = ParseDataPort(port.Str());
  return ReplyRead::Accepted;
}

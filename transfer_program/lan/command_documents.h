// What a device's command-channel documents say, read apart from the connection that
// brought them: the offer of a REQUEST and the answer of a RESPONSE (service_protocol.h
// names the values). Both documents come from the network: every count and number is
// bounded here, before anything is kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/settings/service_protocol_base.h"
#include "transfer_program/lan/lan_transfer.h"
#include "transfer_program/lan/lan_service_protocol.h"

// The most files one offer may name: several thousand, a phone's photo folder. An offer
// of that many still fits the document bound with names of a file system's longest (255
// bytes): on the wire a file costs at most 73 bytes besides its escaped name ("<file
// id=\"8192\">", NAME and SIZE of up to 20 digits, the end tag, one LF each), so the bound
// leaves 4 MiB / 8192 - 73 = 439 bytes per name on average.
inline constexpr size_t kMaxOfferedFiles = 8192;
static_assert(kMaxOfferedFiles * (255 + 73) < kMaxProtocolDocument);

enum class OfferRead {
  Offer,    // *sender and *files hold the offer (files may be empty)
  Refused,  // *why says why; *sender holds the sender's name
  Ignored,  // no Files note, no sender name, or a file without NAME
};

enum class OfferRefusal {
  TooManyFiles,  // more than kMaxOfferedFiles files
  BadSize,       // a SIZE that is not a non-negative decimal (negative, no digits, overflow)
  TooLong,       // the document is longer than kMaxProtocolDocument (found by the reader)
};

// The sender and the files of a REQUEST, in document order: each file with its id, NAME,
// SIZE (0 when absent), the peer's address and the component it is stored under
// (MakeReceiveComponent with the default name). No file is kept unless it is an Offer.
OfferRead ReadFileRequest(IServiceProtocol* request, const std::u16string& address, std::u16string_view defaultName,
                          std::u16string* sender, std::vector<receive_file_tag>* files, OfferRefusal* why = nullptr);

// What the user is told of a refused offer: the device's name and the reason.
std::u16string RefusedOfferNotice(std::u16string_view device, OfferRefusal why);

// The refusal rule of an answer, read from its raw text: the character after the quote
// that opens the first agree= value is '0'.
bool IsRefusalText(std::string_view reply);

enum class ReplyRead {
  Refused,   // the first agree= of the bytes has '0' for its value
  Accepted,  // *dataPort holds the port (0 when it is not a decimal from 1 to 65535)
  NoPort,    // no port in the answer
};

// The answer to an offer: `bytes` are the received bytes up to the end of the document
// (the refusal is read from them as text), `reply` the document cut out of them. Unless
// it is a refusal, the ids of the files the answer names are appended to *acceptedIds.
ReplyRead ReadDeviceReply(std::string_view bytes, IServiceProtocol* reply, std::vector<std::u16string>* acceptedIds,
                          WORD* dataPort);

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

// The most files one offer may name.
inline constexpr size_t kMaxOfferedFiles = 1024;

enum class OfferRead {
  Offer,    // *sender and *files hold the offer (files may be empty)
  Refused,  // more than kMaxOfferedFiles files, or a SIZE that is negative, has no digits or overflows
  Ignored,  // no Files note, no sender name, or a file without NAME
};

// The sender and the files of a REQUEST, in document order: each file with its id, NAME,
// SIZE (0 when absent), the peer's address and the component it is stored under
// (MakeReceiveComponent with the default name). Nothing is kept unless it is an Offer.
OfferRead ReadFileRequest(IServiceProtocol* request, const std::u16string& address, std::u16string_view defaultName,
                          std::u16string* sender, std::vector<receive_file_tag>* files);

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

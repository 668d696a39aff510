// CLanDocuments: the two XML documents of the LAN part, the device announcement and the
// command channel's protocol document: made from their templates, a document put on the
// command channel in its line form, one cut out of received bytes, and the readers that
// gather those bytes. Their byte forms are in protocol_text.h.
//
// Stateless: no lock; every operation works on what its caller hands it.
#pragma once

#include <cstdint>

#include "common/streams/basic_stream.h"
#include "platform/base/types.h"
#include "platform/net/socket.h"
#include "transfer_program/lan/lan_service_protocol.h"

// String ids of the program's document templates.
enum : UINT {
  IDS_DEVICE_ADD = 104,
  IDS_PROTOCOL_AGREE = 105,
  IDS_PROTOCOL_REFUSE = 106,
  IDS_DEFAULT_FILE_NAME = 115,
  IDS_SERVICE_DOMAIN = 117,
  IDS_PROTOCOL_REQUEST = 121,
  IDS_DEVICE_REMOVE = 125,
  IDS_DEVICE_UPDATE = 126,
};

class CLanDocuments {
 public:
  // The pauses the senders and readers take when their caller names none.
  static constexpr DWORD kSendPause = 1000;
  static constexpr DWORD kReplyPause = 500;
  static constexpr DWORD kCommandTimeout = 1000;

  static HRESULT CreateProtocolDocument(IServiceProtocol** document, UINT resourceId);
  static HRESULT CreateDeviceDocument(IServiceProtocol** document, UINT resourceId);
  // 0 when every byte was sent, 1 on failure; E_INVALIDARG for a null stream.
  static HRESULT SendProtocolDocument(IBasicStream* stream, platform::SOCKET s, DWORD pauseMs = kSendPause);
  // 1 when a document was cut out of the stream at its position and loaded (handed out
  // with one more reference, the position moved past it); 0 otherwise, position kept.
  static BOOL ParseProtocolDocument(IBasicStream* stream, IServiceProtocol** out, IServiceProtocol* document);
  // Appends one offered file to a REQUEST or an agreeing RESPONSE: a new `file` element
  // with the id, its NAME and its SIZE (the low 32 bits of the size, in decimal).
  static HRESULT AppendOfferedFile(IServiceProtocol* document, LPCWSTR id, LPCWSTR name, uint64_t size);
  // The readers of the command channel append what arrives to the stream and leave its
  // position where it was; a stream never grows past kMaxProtocolDocument (E_FAIL).
  // With the wait flag, the reply reader pauses, receives up to 4096 bytes, and repeats
  // while more are pending; the command reader receives until a wait of `timeoutMs` ends
  // without bytes. Both answer S_FALSE once the peer closed the connection (nothing more
  // will come), E_FAIL on a failed receive. Without the wait flag both receive once what
  // is pending (none: E_FAIL).
  static HRESULT ReadReplyBytes(IBasicStream* stream, BOOL wait, platform::SOCKET s, DWORD pauseMs = kReplyPause);
  static HRESULT ReadCommandBytes(IBasicStream* stream, BOOL wait, platform::SOCKET s,
                                  DWORD timeoutMs = kCommandTimeout);
};

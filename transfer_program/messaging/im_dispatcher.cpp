/*
 * Parses each frame body, walks its array in order and hands every element with a usable function
 * code to the matching handler. Each handler call is wrapped so that an exception is logged and
 * swallowed. Contact-list and details replies also drive the one-time ready message, whose atomic
 * flag lasts for the dispatcher's whole life.
 */
#include "transfer_program/messaging/im_dispatcher.h"

#include <exception>

#include "platform/debug/debug_output.h"
#include "transfer_program/messaging/im_frame.h"
#include "transfer_program/messaging/im_json.h"
#include "transfer_program/messaging/im_server_connection.h"
#include "transfer_program/messaging/message_numbers.h"

namespace {

// Runs one handler; its failure is told and goes no further.
template <class F>
auto Guarded(std::u16string_view method, F&& call, decltype(call()) fallback) -> decltype(call()) {
  // For a returning handler, an exception yields the caller's fallback, so a failed
  // RequestFriendDetails counts as "no request written".
  try {
    return call();
  } catch (...) {
    platform::OutputDebugString(std::u16string(method) + u" exception\n");
    return fallback;
  }
}

template <class F>
void Guarded(std::u16string_view method, F&& call) {
  try {
    call();
  } catch (...) {
    platform::OutputDebugString(std::u16string(method) + u" exception\n");
  }
}

}  // namespace

void CServerMessageDispatcher::DispatchServerMessage(std::string_view text) {
  Json::Value root;
  // The member reader is reused for each frame. An unparsable body or a non-array root drops the
  // whole frame, while a single element without a code is only skipped.
  if (!ReadJson(m_reader, text, &root) || !root.isArray()) return;
  for (Json::ArrayIndex i = 0; i < root.size(); ++i) {
    const Json::Value& element = root[i];
    int32_t fn = 0;
    if (!ReadFunctionCode(element, &fn)) continue;
    // A false result, which comes from the forced logout, abandons the remaining elements of this
    // frame.
    if (!Dispatch(fn, element)) return;
  }
}

bool CServerMessageDispatcher::Dispatch(int32_t fn, const Json::Value& element) {
  IMessageHandlers& h = m_handlers;
  switch (fn) {
    case IM_FN_CONTACT_LIST: {
      Guarded(u"OnContactList", [&] { h.OnContactList(element); });
      // Ready is written here only when no details request went out and a list with its received
      // flag exists. When a request was written, the fn 2 reply path writes ready instead.
      const bool requested = Guarded(u"RequestFriendDetails", [&] { return h.RequestFriendDetails(); }, false);
      if (!requested && Guarded(u"TakeContactListReceived", [&] { return h.TakeContactListReceived(); }, false))
        WriteReadyOnce();
      break;
    }
    case IM_FN_DETAILS:
      Guarded(u"OnFriendDetails", [&] { h.OnFriendDetails(element); });
      WriteReadyOnce();
      break;
    case IM_FN_CHAT_MESSAGE: Guarded(u"OnMessageAck", [&] { h.OnMessageAck(element); }); break;
    case IM_FN_MESSAGES: Guarded(u"OnMessagesReceived", [&] { h.OnMessagesReceived(element); }); break;
    case IM_FN_PRESENCE: Guarded(u"OnFriendOnline", [&] { h.OnFriendOnline(element); }); break;
    case IM_FN_FORCED_LOGOUT:
      // The session ends: what follows in the frame is not handled.
      Guarded(u"OnForcedLogout", [&] { h.OnForcedLogout(); });
      return false;
    case IM_FN_FILE_OFFER: Guarded(u"OnFileOffer", [&] { h.OnFileOffer(element); }); break;
    case IM_FN_ROAMING_PAGE: Guarded(u"OnChatMessages", [&] { h.OnChatMessages(element); }); break;
    case IM_FN_SHARED_FILES: Guarded(u"OnSharedFileList", [&] { h.OnSharedFileList(element); }); break;
    default: break;
  }
  return true;
}

void CServerMessageDispatcher::WriteReadyOnce() {
  // exchange sets the flag and returns its old value in one step, so of any callers only the first
  // sends. The flag is set before the send and stays set whatever the send returns.
  if (m_fn5Sent.exchange(true)) return;
  m_connection.tcp_send_json(kReadyBody);
}

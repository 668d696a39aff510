// The window and thread messages that the messaging client, the chat windows, their
// transfer workers and the file-server client exchange, all WM_USER (0x400) + n. Each
// value has one name here; where the messaging side knows a value by another name, that
// name follows as an alias of the same constant. A value may serve two receivers (a
// window and a worker thread): the receiver tells them apart.
#pragma once

#include "platform/base/types.h"

// Posted to a chat window's thread or window by the messaging client and the view.
constexpr UINT WM_CHAT_OPEN = 0x427;               // thread message: the heap open request
constexpr UINT WM_CHAT_NEW_MESSAGE = 0x424;        // one received message {id, smt, content}
constexpr UINT WM_CHAT_INCOMING = WM_CHAT_NEW_MESSAGE;
constexpr UINT WM_CHAT_RECENT_MESSAGE = 0x506;     // one recent message of a roaming page
constexpr UINT WM_CHAT_RECENT = WM_CHAT_RECENT_MESSAGE;
constexpr UINT WM_CHAT_RECENT_SEPARATOR = 0x429;
constexpr UINT WM_CHAT_RECENT_END = WM_CHAT_RECENT_SEPARATOR;
constexpr UINT WM_CHAT_UNREAD_SEPARATOR = 0x42A;
constexpr UINT WM_CHAT_UNREAD_END = WM_CHAT_UNREAD_SEPARATOR;
constexpr UINT WM_CHAT_LOAD_UNREAD = 0x501;
constexpr UINT WM_CHAT_SHOW = 0x502;
constexpr UINT WM_ROAMING_PAGE_STORED = 0x41F;     // wParam 0 page stored, 1 reply without messages
constexpr UINT WM_CHAT_ROAMING_STORED = WM_ROAMING_PAGE_STORED;
constexpr UINT WM_SHARED_FILE_LIST = 0x422;        // lParam 1: a malloc'd JSON text
constexpr UINT WM_CHAT_SHARED_FILES = WM_SHARED_FILE_LIST;
constexpr UINT WM_UPLOAD_REQUEST = 0x508;          // wParam 2: the server's offer answer
constexpr UINT WM_CHAT_FILE_JOBS = WM_UPLOAD_REQUEST;

// A chat window to itself and its panes.
constexpr UINT WM_HISTORY_MODE_CHANGED = 0x423;    // the roaming flag changed
constexpr UINT WM_CHAT_MODE_CHANGED = WM_HISTORY_MODE_CHANGED;
constexpr UINT WM_TRANSFER_RECEIVE_ACTION = 0x41B;
constexpr UINT WM_TRANSFER_JOB_DONE = 0x41D;
constexpr UINT WM_DOWNLOAD_RETRY = 0x420;
constexpr UINT WM_UPLOAD_RETRY = 0x421;
constexpr UINT WM_TRANSFER_SLOT_FREE = 0x425;
constexpr UINT WM_TRANSFER_EVENT = 0x503;
constexpr UINT WM_HISTORY_CLOSED = 0x504;
constexpr UINT WM_HISTORY_PAGE_REQUEST = 0x507;
constexpr UINT WM_INPUT_FILES_DROPPED = 0x800;
constexpr UINT WM_SHARED_FILE_FILL = 0xD90;

// The transfer panel list.
constexpr UINT WM_TRANSFER_NEW_PANELS = 0x480;
constexpr UINT WM_TRANSFER_SEND_PROGRESS = 0x481;
constexpr UINT WM_TRANSFER_NOTICE = 0x482;
constexpr UINT WM_TRANSFER_RECEIVE_PROGRESS = 0x483;

// Thread messages of the upload worker; the command receive thread of its file-server
// connection posts the reply and closed messages.
constexpr UINT WM_UPLOAD_START = 0x500;
constexpr UINT WM_UPLOAD_REPLY = 0x501;
constexpr UINT WM_FS_COMMAND_FRAME = WM_UPLOAD_REPLY;
constexpr UINT WM_UPLOAD_STOP = 0x502;
constexpr UINT WM_UPLOAD_HOLD = 0x503;
constexpr UINT WM_UPLOAD_CLOSED = 0x504;
constexpr UINT WM_FS_COMMAND_CLOSED = WM_UPLOAD_CLOSED;
constexpr UINT WM_UPLOAD_RECONNECT = 0x505;

// Thread messages of the download worker; its data receive thread posts the reply and
// closed messages.
constexpr UINT WM_DOWNLOAD_START = 0x600;
constexpr UINT WM_DOWNLOAD_REPLY = 0x601;
constexpr UINT WM_FS_DATA_FRAME = WM_DOWNLOAD_REPLY;
constexpr UINT WM_DOWNLOAD_STOP = 0x602;
constexpr UINT WM_DOWNLOAD_HOLD = 0x603;
constexpr UINT WM_DOWNLOAD_CLOSED = 0x604;
constexpr UINT WM_FS_DATA_CLOSED = WM_DOWNLOAD_CLOSED;
constexpr UINT WM_DOWNLOAD_RECONNECT = 0x605;

// The "fn" codes of the messaging frames, in both directions.
enum ImFunction : int32_t {
  IM_FN_LOGIN = 0,           // login, and its reply
  IM_FN_CONTACT_LIST = 1,    // fetch request with the mark "mt"; the contact list
  IM_FN_DETAILS = 2,         // details request; friend details
  IM_FN_CHAT_MESSAGE = 3,    // a chat message; the acknowledgement of sent messages
  IM_FN_MESSAGES = 4,        // acknowledgement of received messages; messages from friends
  IM_FN_READY = 5,           // [{"fn":5}], written once in the life of the view
  IM_FN_PRESENCE = 6,        // a friend's presence
  IM_FN_KEEP_ALIVE = 10,
  IM_FN_LOGOUT = 11,
  IM_FN_FORCED_LOGOUT = 12,  // the account logged in elsewhere
  IM_FN_FILE_OFFER = 13,
  IM_FN_ROAMING_PAGE = 14,   // a page of a stored conversation
  IM_FN_SHARED_FILES = 15,   // a friend's shared-file list
};

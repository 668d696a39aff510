// The messages of a chat window's inbox that carry something, one helper each: which value
// travels in wParam and lParam, and which record goes with it. The other messages of the
// inbox carry nothing and are posted by number (IChatInbox::Post(UINT)).
#pragma once

#include <string>

#include "platform/sync/thread_queue.h"
#include "transfer_program/messaging/chat_window_seam.h"
#include "transfer_program/messaging/file_md5_job.h"
#include "transfer_program/messaging/message_numbers.h"

constexpr UINT WM_CLOSE = 0x10;
constexpr UINT WM_KEYDOWN = 0x100;
constexpr UINT WM_CLEAR = 0x303;
constexpr UINT VK_RETURN = 13;
constexpr intptr_t kKeyCtrlDown = 1;

// WM_CHAT_INCOMING: the message as its record.
struct ChatIncomingMessage {
  static constexpr UINT kId = WM_CHAT_INCOMING;
  MessageWndIncoming incoming;
  platform::ThreadMessage Pack() && { return {kId, 0, 0, platform::MakePayload(std::move(incoming))}; }
};

// WM_CHAT_RECENT: one element of a stored page as its record.
struct ChatRecentMessage {
  static constexpr UINT kId = WM_CHAT_RECENT;
  MessageWndRecent recent;
  platform::ThreadMessage Pack() && { return {kId, 0, 0, platform::MakePayload(std::move(recent))}; }
};

// WM_KEYDOWN: wParam the key, lParam kKeyCtrlDown while a Ctrl key is down.
struct ChatKeyDownMessage {
  static constexpr UINT kId = WM_KEYDOWN;
  UINT key = 0;
  bool ctrlDown = false;
  platform::ThreadMessage Pack() const { return {kId, key, ctrlDown ? kKeyCtrlDown : 0, nullptr}; }
  static ChatKeyDownMessage Unpack(uintptr_t wParam, intptr_t lParam) {
    return {UINT(wParam), (lParam & kKeyCtrlDown) != 0};
  }
};

// WM_CHAT_ROAMING_STORED: wParam what the roaming page's reply did.
enum RoamingPageResult : uint32_t {
  ROAMING_PAGE_STORED = 0,  // its messages are stored
  ROAMING_PAGE_EMPTY = 1,   // it held no messages
};
struct ChatRoamingStoredMessage {
  static constexpr UINT kId = WM_CHAT_ROAMING_STORED;
  RoamingPageResult result = ROAMING_PAGE_STORED;
  platform::ThreadMessage Pack() const { return {kId, result, 0, nullptr}; }
  static ChatRoamingStoredMessage Unpack(uintptr_t wParam, intptr_t) { return {RoamingPageResult(wParam)}; }
};

// WM_CHAT_FILE_JOBS: wParam kOfferAnswer, the server's answer to a file offer as the record.
// The number is WM_UPLOAD_REQUEST's, whose other wParam values the window posts itself.
struct ChatFileJobsMessage {
  static constexpr UINT kId = WM_CHAT_FILE_JOBS;
  static constexpr uintptr_t kOfferAnswer = 2;
  FileOfferList jobs;
  platform::ThreadMessage Pack() && { return {kId, kOfferAnswer, 0, platform::MakePayload(std::move(jobs))}; }
  // Null for another wParam or without the list.
  static const FileOfferList* Unpack(platform::ThreadMessage& message) {
    return message.wParam == kOfferAnswer ? message.PayloadAs<FileOfferList>() : nullptr;
  }
};

// WM_CHAT_SHARED_FILES: lParam 1, the JSON text of a friend's shared-file list as the record.
struct ChatSharedFilesMessage {
  static constexpr UINT kId = WM_CHAT_SHARED_FILES;
  std::string json;
  platform::ThreadMessage Pack() && { return {kId, 0, 1, platform::MakePayload(std::move(json))}; }
  // Null for another lParam or without the text.
  static const std::string* Unpack(platform::ThreadMessage& message) {
    return message.lParam == 1 ? message.PayloadAs<std::string>() : nullptr;
  }
};

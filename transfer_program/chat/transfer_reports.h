// What the transfer workers and the receive preparation tell the chat window and its
// transfer panel list. Reports are posted, never sent: the receiver takes the report and
// what it carries, and the poster goes on at once.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"

// Thread messages a worker takes from its queue.
constexpr UINT WM_UPLOAD_START = 0x500;  // payload: the job (FileJob)
constexpr UINT WM_UPLOAD_REPLY = 0x501;  // payload: a frame (FileServerFrame)
constexpr UINT WM_UPLOAD_STOP = 0x502;
constexpr UINT WM_UPLOAD_HOLD = 0x503;
constexpr UINT WM_UPLOAD_CLOSED = 0x504;
constexpr UINT WM_UPLOAD_RECONNECT = 0x505;
constexpr UINT WM_DOWNLOAD_START = 0x600;
constexpr UINT WM_DOWNLOAD_REPLY = 0x601;
constexpr UINT WM_DOWNLOAD_STOP = 0x602;
constexpr UINT WM_DOWNLOAD_HOLD = 0x603;
constexpr UINT WM_DOWNLOAD_CLOSED = 0x604;
constexpr UINT WM_DOWNLOAD_RECONNECT = 0x605;

// Window messages the workers post.
constexpr UINT WM_DOWNLOAD_RETRY = 0x420;  // to the chat window: wParam the job id
constexpr UINT WM_UPLOAD_RETRY = 0x421;
constexpr UINT WM_TRANSFER_SEND_PROGRESS = 0x481;     // wParam the job id, lParam hundredths of a percent
constexpr UINT WM_TRANSFER_NOTICE = 0x482;            // wParam the code, lParam the job id
constexpr UINT WM_TRANSFER_RECEIVE_PROGRESS = 0x483;  // wParam the job id, lParam hundredths of a percent

// Notice codes.
constexpr uintptr_t kNoticeDownloadSendError = 6;
constexpr uintptr_t kNoticeDownloadSendTimeout = 7;
constexpr uintptr_t kNoticeDownloadText = 8;
constexpr uintptr_t kNoticeUploadSendError = 9;
constexpr uintptr_t kNoticeUploadSendTimeout = 10;
constexpr uintptr_t kNoticeUploadText = 11;
constexpr uintptr_t kNoticeUploadBusyTimeout = 12;
constexpr uintptr_t kNoticeDownloadTimeout = 13;
constexpr uintptr_t kNoticeUploadUnreachable = 14;
constexpr uintptr_t kNoticeDownloadUnreachable = 15;

constexpr LONG kProgressComplete = 10000;
constexpr LONG kProgressFailed = -1000;

// Text notices carry at most this many bytes of UTF-8 text (the record's field keeps a
// terminating zero).
constexpr size_t kNoticeTextMaxBytes = 2047;

struct TRANSFER_REPORT {
  UINT message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  bool hasText = false;  // a text notice: lParam is the job id, text its UTF-8 text
  std::string text;
};

// The text cut to at most kNoticeTextMaxBytes, never inside a UTF-8 sequence.
std::string CutNoticeText(std::string_view text);

// A chat window or a transfer panel list, as the workers see it.
class ITransferWindow {
 public:
  virtual ~ITransferWindow() = default;
  virtual void Post(TRANSFER_REPORT report) = 0;
  // An OK message box (the worker's file could not be opened); must not block the caller.
  virtual void MessageBox(const std::string& text) = 0;
};

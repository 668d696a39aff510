// What the transfer workers and the receive preparation tell the chat window and its
// transfer panel list. Reports are posted, never sent: the receiver takes the report and
// what it carries, and the poster goes on at once.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"
#include "transfer_program/chat/transfer_messages.h"
#include "transfer_program/messaging/message_numbers.h"

// The message numbers (WM_UPLOAD_START ... WM_DOWNLOAD_RECONNECT taken from a worker's
// queue; WM_TRANSFER_*, WM_UPLOAD_RETRY and WM_DOWNLOAD_RETRY posted by it) are the
// messaging client's, in one place for every side.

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

  // The report of a message packed by its helper (transfer_messages.h).
  static TRANSFER_REPORT Of(const PackedMessage& packed) {
    TRANSFER_REPORT report;
    report.message = packed.msg;
    report.wParam = packed.wParam;
    report.lParam = packed.lParam;
    return report;
  }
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

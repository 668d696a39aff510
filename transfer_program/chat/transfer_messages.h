// The chat window's transfer messages: what its panel list, its jobs and their workers post
// to the window and to the panel list, one helper each (which value travels in wParam and
// which in lParam). The numbers are message_numbers.h's.
#pragma once

#include <cstdint>

#include "platform/base/types.h"
#include "transfer_program/messaging/chat_inbox_messages.h"
#include "transfer_program/messaging/message_numbers.h"
#include "transfer_program/shell/window_message.h"

// The messages with a code in wParam and a job in lParam.
template <UINT Id>
struct JobCodeMessage {
  static constexpr UINT kId = Id;
  uintptr_t code = 0;
  int32_t jobId = 0;
  PackedMessage Pack() const { return {kId, code, jobId}; }
  static JobCodeMessage Unpack(WPARAM wParam, LPARAM lParam) { return {wParam, int32_t(lParam)}; }
};

// WM_UPLOAD_REQUEST: the request for the job. The server's answer to an offer comes from
// the messaging client with its list instead (ChatFileJobsMessage).
constexpr uintptr_t kUploadOfferAnswer = ChatFileJobsMessage::kOfferAnswer;
constexpr uintptr_t kUploadCancel = 3;
constexpr uintptr_t kUploadContinue = 4;
constexpr uintptr_t kUploadPause = 7;
using UploadRequestMessage = JobCodeMessage<WM_UPLOAD_REQUEST>;

// WM_TRANSFER_RECEIVE_ACTION: the panel's action on the job.
constexpr uintptr_t kReceiveAccept = 8;
constexpr uintptr_t kReceivePause = 9;
constexpr uintptr_t kReceiveComplete = 10;
constexpr uintptr_t kReceiveRefuse = 12;
constexpr uintptr_t kReceiveCancel = 13;
using ReceiveActionMessage = JobCodeMessage<WM_TRANSFER_RECEIVE_ACTION>;

// WM_TRANSFER_EVENT: the event, with the job of a finished upload.
constexpr uintptr_t kTransferEventClose = 0;
constexpr uintptr_t kTransferEventKeep = 1;
constexpr uintptr_t kTransferEventUploadDone = 5;
using TransferEventMessage = JobCodeMessage<WM_TRANSFER_EVENT>;

// WM_TRANSFER_NOTICE: the notice code (transfer_reports.h, job_table.h) for the job.
using TransferNoticeMessage = JobCodeMessage<WM_TRANSFER_NOTICE>;

// WM_TRANSFER_SLOT_FREE (the direction whose slot came free) and WM_TRANSFER_NEW_PANELS
// (the direction whose files have no panel yet): the direction in wParam.
enum TransferDirection : uintptr_t { TRANSFER_UPLOAD = 0, TRANSFER_DOWNLOAD = 1 };
using TransferSlotFreeMessage = platform::desktop::WParamMessage<WM_TRANSFER_SLOT_FREE, TransferDirection>;
using NewPanelsMessage = platform::desktop::WParamMessage<WM_TRANSFER_NEW_PANELS, TransferDirection>;

// WM_TRANSFER_JOB_DONE: wParam kJobDoneCheck after a job left its list.
constexpr uintptr_t kJobDoneCheck = 2;
struct JobDoneMessage {
  static constexpr UINT kId = WM_TRANSFER_JOB_DONE;
  uintptr_t check = kJobDoneCheck;
  PackedMessage Pack() const { return {kId, check, 0}; }
  static JobDoneMessage Unpack(WPARAM wParam, LPARAM) { return {wParam}; }
};

// WM_DOWNLOAD_RETRY and WM_UPLOAD_RETRY: wParam the job, sign-extended.
struct TransferRetryMessage {
  UINT msg = WM_DOWNLOAD_RETRY;
  int32_t jobId = 0;
  PackedMessage Pack() const { return {msg, WPARAM(intptr_t(jobId)), 0}; }
  static TransferRetryMessage Unpack(UINT msg, WPARAM wParam, LPARAM) { return {msg, int32_t(wParam)}; }
};

// WM_TRANSFER_SEND_PROGRESS and WM_TRANSFER_RECEIVE_PROGRESS: wParam the job (sign-extended),
// lParam the progress in hundredths of a percent, kProgressComplete or kProgressFailed.
struct TransferProgressMessage {
  UINT msg = WM_TRANSFER_SEND_PROGRESS;
  int32_t jobId = 0;
  LONG value = 0;
  PackedMessage Pack() const { return {msg, WPARAM(intptr_t(jobId)), value}; }
  static TransferProgressMessage Unpack(UINT msg, WPARAM wParam, LPARAM lParam) {
    return {msg, int32_t(wParam), LONG(lParam)};
  }
};

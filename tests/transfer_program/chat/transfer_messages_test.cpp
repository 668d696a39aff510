// The transfer messages whose packing is more than a copy: a signed job id in wParam
// (sign-extended, as a pointer-sized value), a signed job id or progress in lParam.
#include "transfer_program/chat/transfer_messages.h"

#include <gtest/gtest.h>

#include <climits>

#include "transfer_program/chat/transfer_reports.h"

namespace {

// Zero, -1 and both int32 limits exercise the sign extension of wParam at its edges.
constexpr int32_t kJobs[] = {0, 7, -1, INT32_MIN, INT32_MAX};

TEST(TransferMessages, ProgressCarriesASignedJobAndValue) {
  const struct {
    int32_t jobId;
    LONG value;
  } cases[] = {{3, 0}, {3, 4999}, {-1, kProgressFailed}, {INT32_MIN, kProgressComplete}, {INT32_MAX, -1}};
  // Both progress messages are packed the same way, so every case runs for each.
  for (UINT msg : {WM_TRANSFER_SEND_PROGRESS, WM_TRANSFER_RECEIVE_PROGRESS}) {
    for (const auto& c : cases) {
      const PackedMessage packed = TransferProgressMessage{msg, c.jobId, c.value}.Pack();
      EXPECT_EQ(packed.msg, msg);
      // The expected wParam widens the id through intptr_t, so -1 becomes an all-ones
      // pointer-sized value rather than 0xFFFFFFFF.
      EXPECT_EQ(packed.wParam, WPARAM(intptr_t(c.jobId))) << c.jobId;
      EXPECT_EQ(packed.lParam, LPARAM(c.value)) << c.value;
      // Unpack takes the three packed fields and must give back the message, the signed job id and
      // the value unchanged.
      const auto back = TransferProgressMessage::Unpack(packed.msg, packed.wParam, packed.lParam);
      EXPECT_EQ(back.msg, msg);
      EXPECT_EQ(back.jobId, c.jobId);
      EXPECT_EQ(back.value, c.value);
    }
  }
}

TEST(TransferMessages, RetryAndPanelRequestsKeepTheirJob) {
  for (int32_t job : kJobs) {
    for (UINT msg : {WM_DOWNLOAD_RETRY, WM_UPLOAD_RETRY}) {
      const PackedMessage retry = TransferRetryMessage{msg, job}.Pack();
      EXPECT_EQ(retry.wParam, WPARAM(intptr_t(job)));
      // A retry carries only its job, so lParam stays zero.
      EXPECT_EQ(retry.lParam, 0);
      EXPECT_EQ(TransferRetryMessage::Unpack(retry.msg, retry.wParam, retry.lParam).jobId, job);
    }
    // These requests are checked only by the round trip through Unpack; for the upload request the
    // code survives it as well as the job id.
    const PackedMessage upload = UploadRequestMessage{kUploadPause, job}.Pack();
    EXPECT_EQ(UploadRequestMessage::Unpack(upload.wParam, upload.lParam).jobId, job);
    EXPECT_EQ(UploadRequestMessage::Unpack(upload.wParam, upload.lParam).code, kUploadPause);
    const PackedMessage action = ReceiveActionMessage{kReceiveRefuse, job}.Pack();
    EXPECT_EQ(ReceiveActionMessage::Unpack(action.wParam, action.lParam).jobId, job);
    const PackedMessage event = TransferEventMessage{kTransferEventUploadDone, job}.Pack();
    EXPECT_EQ(TransferEventMessage::Unpack(event.wParam, event.lParam).jobId, job);
    const PackedMessage notice = TransferNoticeMessage{kNoticeUploadText, job}.Pack();
    EXPECT_EQ(TransferNoticeMessage::Unpack(notice.wParam, notice.lParam).jobId, job);
  }
}

// A report keeps the packed message whole on its way through a worker's window.
TEST(TransferMessages, AReportCarriesThePackedMessage) {
  // A negative job id and a failure value make both packed fields negative, which the report must
  // keep as they are.
  const PackedMessage packed = TransferProgressMessage{WM_TRANSFER_RECEIVE_PROGRESS, -5, kProgressFailed}.Pack();
  const TRANSFER_REPORT report = TRANSFER_REPORT::Of(packed);
  EXPECT_EQ(report.message, packed.msg);
  EXPECT_EQ(report.wParam, packed.wParam);
  EXPECT_EQ(report.lParam, packed.lParam);
  // A report built from a packed message alone has no text notice.
  EXPECT_FALSE(report.hasText);
}

}  // namespace

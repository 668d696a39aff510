/*
 * Turns a received file's panel action code into changes in the job table, lines in the
 * conversation and notices to the other side. Accept and pause go straight to the job table.
 * Complete and refuse take the job out, mark its message read, show a line and notify everyone in
 * the party. Cancel deletes the stored message and tells only the friend. These last three post a
 * JobDoneMessage to the window even when no job was found for the id.
 */
#include "transfer_program/chat/receive_actions.h"

#include "platform/base/format.h"
#include "transfer_program/shell/text_conversion.h"

void CReceiveActions::NotifyAll(const std::string& text, int64_t now) {
  if (!m_party.isGroup) {
    m_host.SendNoticeMessage(m_party.friendIdText, text, now);
    return;
  }
  // In a group-send window each member gets a separate notice, addressed by the member's number as
  // decimal text.
  for (uint32_t member : m_party.members) m_host.SendNoticeMessage(std::to_string(member), text, now);
}

void CReceiveActions::OnReceivePanelAction(uintptr_t code, int32_t jobId, int64_t now) {
  switch (code) {
    case kReceiveAccept:
      m_jobs.StartDownloadJob(jobId, m_host.SaveFolder());
      return;
    case kReceivePause:
      m_jobs.PauseDownload(jobId);
      return;
    case kReceiveComplete:
    case kReceiveRefuse: {
      // The database lock comes before the job list's: the job is taken out first.
      if (auto job = m_jobs.TakeReceiveJob(jobId)) {
        m_host.MarkMessageReadById(m_party.friendId, job->messageId);
        const std::u16string name = Utf8ToWide(job->offeredName);
        if (code == kReceiveComplete) {
          // Only a completed file gets the folder link, which points at the job's localPath.
          m_host.ShowTransferLine(now, platform::Format(u"  [%s] 接收完毕", name), &job->localPath);
          NotifyAll("【系统通知】：[" + job->offeredName + "] 文件接收完毕，我会及时查阅！", now);
        } else {
          m_host.ShowTransferLine(now, platform::Format(u"  [%s] 取消接收", name), nullptr);
          NotifyAll("【系统通知】：取消接收文件[" + job->offeredName + "]！", now);
        }
      }
      // This is posted even when TakeReceiveJob found nothing, so the window re-checks its jobs on
      // every complete or refuse.
      m_host.PostToSelf(JobDoneMessage{}.Pack());
      return;
    }
    case kReceiveCancel:
      if (auto job = m_jobs.CancelDownload(jobId)) {
        m_host.DeleteStoredMessage(job->messageId);
        // Only to the friend's id, also in a group-send window.
        m_host.SendNoticeMessage(m_party.friendIdText, "【系统通知】：取消接收文件[" + job->offeredName + "]！", now);
      }
      m_host.PostToSelf(JobDoneMessage{}.Pack());
      return;
    // Other codes do nothing and post nothing.
    default:
      return;
  }
}

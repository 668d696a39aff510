// The chat window's side of a received file's panel requests (WM_TRANSFER_RECEIVE_ACTION):
// accept or resume (8), pause (9), received completely (10), refuse (12) and cancel (13).
// The jobs change in the job table; what the conversation shows and what the friend is
// told goes through the host. Every removal asks the window to check its jobs
// (WM_TRANSFER_JOB_DONE 2).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "transfer_program/chat/file_offer.h"
#include "transfer_program/chat/job_table.h"
#include "transfer_program/chat/panel_list_model.h"

class IReceiveActionsHost {
 public:
  virtual ~IReceiveActionsHost() = default;
  // The panel list's save folder (UTF-8); the receive folder when there is no list.
  virtual std::string SaveFolder() = 0;
  // A local line of the conversation: the own header with the time `now`, then `body`, and
  // when `folderLink` is given the link "打开文件夹" to that folder. Never stored.
  virtual void ShowTransferLine(int64_t now, const std::u16string& body, const std::string* folderLink) = 0;
  // A system notice to one receiver, sent as an ordinary text message and never stored.
  virtual void SendNoticeMessage(const std::string& receiver, const std::string& text, int64_t now) = 0;
  virtual void MarkMessageReadById(int32_t friendId, int32_t messageId) = 0;
  virtual void DeleteStoredMessage(int32_t messageId) = 0;
  virtual void PostToSelf(const PackedMessage& message) = 0;
};

class CReceiveActions {
 public:
  CReceiveActions(JobTable& jobs, IReceiveActionsHost& host, CHAT_PARTY party)
      : m_jobs(jobs), m_host(host), m_party(std::move(party)) {}

  // `now`: the time in seconds.
  void OnReceivePanelAction(uintptr_t code, int32_t jobId, int64_t now);

 private:
  // To the friend, or to every member of a group-send window.
  void NotifyAll(const std::string& text, int64_t now);

  JobTable& m_jobs;
  IReceiveActionsHost& m_host;
  const CHAT_PARTY m_party;
};

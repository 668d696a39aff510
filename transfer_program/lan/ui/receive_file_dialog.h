// CDownLoadFileDlg: the modeless dialog of one incoming offer, "文件接收进度": the offered
// files, accept ("接收", the default button) or refuse ("拒绝", also the Esc key), then the
// reception file by file. ReceiveDialogController holds its logic.
#pragma once

#include "transfer_program/lan/receive_dialog_controller.h"
#include "transfer_program/lan/ui/transfer_dialog_widget.h"

class QCloseEvent;
class QPushButton;

class CDownLoadFileDlg final : public CTransferDialogWidget {
  Q_OBJECT

 public:
  CDownLoadFileDlg(platform::ui::MessageBus& bus, platform::ui::IPrompt& prompt, platform::desktop::ILaunch& launch,
                   std::function<void()> onEnd);

  ReceiveDialogController& Controller() { return m_controller; }
  QPushButton* AcceptButton() const { return m_accept; }
  QPushButton* RefuseButton() const { return m_refuse; }
  // The Esc key refuses without asking.
  void reject() override { m_controller.OnRefuse(); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  LRESULT OnReceiveProgress(const LanProgress& progress) override { return m_controller.OnReceiveProgress(progress); }

 private:
  ReceiveDialogController m_controller;
  QPushButton* m_accept = nullptr;
  QPushButton* m_refuse = nullptr;
};

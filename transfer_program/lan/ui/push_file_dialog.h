// CUploadFileProgressDlg: the modeless dialog of one push to one device, "文件推送进度":
// the chosen files, the push started by "推送", then the sending file by file.
// PushDialogController holds its logic.
#pragma once

#include "transfer_program/lan/push_dialog_controller.h"
#include "transfer_program/lan/ui/transfer_dialog_widget.h"

class QCloseEvent;
class QPushButton;

class CUploadFileProgressDlg final : public CTransferDialogWidget {
  Q_OBJECT

 public:
  CUploadFileProgressDlg(platform::ui::MessageBus& bus, platform::ui::IPrompt& prompt, platform::desktop::ILaunch& launch,
                         std::function<void()> onEnd);

  PushDialogController& Controller() { return m_controller; }
  // Creates the controls from the texts given by SetTexts.
  void Create();
  QPushButton* PushButton() const { return m_push; }
  // The Esc key asks like the close box.
  void reject() override { m_controller.OnClose(); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  LRESULT OnSendProgress(const LanProgress& progress) override { return m_controller.OnSendProgress(progress); }

 private:
  PushDialogController m_controller;
  QPushButton* m_push = nullptr;
};

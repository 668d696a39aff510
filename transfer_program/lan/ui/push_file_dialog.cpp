/*
 * Builds the push dialog's controls on the common transfer window and hands every user action to
 * its PushDialogController. The constructor ties the controller to this window and to its bus
 * progress sink. Create places the labels, list, bar and button in dialog units, widens the dialog
 * until the longest status text fits, connects the button and only then lets the controller fill
 * the controls. The close box and Esc both go to the controller instead of closing the window.
 */
#include "transfer_program/lan/ui/push_file_dialog.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>

// The base is built before the controller, so ProgressSink() already returns the sink bound to
// this dialog's bus target.
CUploadFileProgressDlg::CUploadFileProgressDlg(platform::ui::MessageBus& bus, platform::ui::IPrompt& prompt,
                                               platform::desktop::ILaunch& launch, std::function<void()> onEnd)
    : CTransferDialogWidget(bus, prompt, launch, std::move(onEnd)), m_controller(*this, ProgressSink()) {}

void CUploadFileProgressDlg::Create() {
  setWindowTitle(QString::fromUtf16(kPushDialogCaption));
  QLabel* folder = AddLabel(QStringLiteral("源目录："), Qt::AlignLeft, false, Units(3, 0, 32, 16));
  AddText(IDC_PUSH_FOLDER, QString(), Qt::AlignLeft, false, Units(44, 0, 289, 16));
  AddList(Units(1, 16, 333, 115));
  AddProgress(Units(1, 135, 333, 14));
  QLabel* total = AddLabel(QStringLiteral("文件总数"), Qt::AlignHCenter, true, Units(2, 153, 32, 14));
  AddText(IDC_PUSH_TOTAL, QString(), Qt::AlignHCenter, false, Units(38, 153, 40, 14));
  QLabel* left = AddLabel(QStringLiteral("剩余"), Qt::AlignHCenter, true, Units(81, 153, 19, 15));
  AddText(IDC_PUSH_LEFT, QString(), Qt::AlignHCenter, true, Units(104, 153, 39, 15));
  QLabel* status = AddText(IDC_PUSH_STATUS, QString(), Qt::AlignHCenter, true, Units(147, 153, 111, 15));
  AddText(IDC_PUSH_PERCENT, QStringLiteral("0%"), Qt::AlignHCenter, false, Units(263, 153, 30, 15));
  // Flat and never auto-default, so Enter does not press it just because it has focus.
  m_push = new QPushButton(QStringLiteral("推送"), this);  // owned by the dialog
  m_push->setGeometry(Units(297, 152, 37, 16));
  m_push->setFlat(true);
  m_push->setAutoDefault(false);
  // Every status text the controller may show is checked against the status control, so the dialog
  // is wide enough for the longest one before any is shown.
  std::vector<FittedText> fitted = {{folder, folder->text()}, {total, total->text()}, {left, left->text()}};
  for (const char16_t* text : kPushStatusTexts) fitted.push_back({status, QString::fromUtf16(text)});
  GrowToFit(fitted);
  connect(m_push, &QPushButton::clicked, this, [this] { m_controller.OnPush(); });
  // This runs last because SetControlText ignores ids that have no control yet.
  m_controller.OnInitDialog();
}

void CUploadFileProgressDlg::closeEvent(QCloseEvent* event) {
  // The view destroys the dialog once it ended.
  event->ignore();
  // The window stays open here; whether and when it ends is the controller's choice.
  m_controller.OnClose();
}

/*
 * Builds the receive dialog's controls in its constructor and routes accept, refuse and close to
 * ReceiveDialogController. The controls are placed in dialog units. The dialog then widens so that
 * the folder label, the count label and every receive status text fit. Only after that does the
 * controller fill in the texts. The close box asks the controller, while Esc refuses directly.
 */
#include "transfer_program/lan/ui/receive_file_dialog.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>

CDownLoadFileDlg::CDownLoadFileDlg(platform::ui::MessageBus& bus, platform::ui::IPrompt& prompt,
                                   platform::desktop::ILaunch& launch, std::function<void()> onEnd)
    : CTransferDialogWidget(bus, prompt, launch, std::move(onEnd)), m_controller(*this, ProgressSink()) {
  setWindowTitle(QString::fromUtf16(kReceiveDialogCaption));
  QLabel* folder = AddLabel(QStringLiteral("保存目录："), Qt::AlignLeft, false, Units(2, 0, 38, 17));
  // The save folder goes in an eliding control, so a long path loses its middle instead of its
  // end.
  AddPathText(IDC_RECEIVE_FOLDER, Units(43, 3, 291, 12));
  AddList(Units(1, 17, 333, 115));
  AddProgress(Units(1, 136, 333, 14));
  QLabel* count = AddLabel(QStringLiteral("已下载/总数"), Qt::AlignHCenter, false, Units(2, 153, 45, 14));
  AddText(IDC_RECEIVE_COUNT, QString(), Qt::AlignHCenter, false, Units(50, 154, 52, 14));
  AddText(IDC_RECEIVE_PERCENT, QString(), Qt::AlignHCenter, false, Units(105, 154, 32, 14));
  QLabel* status = AddText(IDC_RECEIVE_STATUS, QString(), Qt::AlignHCenter, true, Units(140, 154, 102, 14));
  m_accept = new QPushButton(QStringLiteral("接收"), this);  // owned by the dialog
  m_accept->setGeometry(Units(245, 154, 42, 14));
  m_accept->setFlat(true);
  // Default, so Enter accepts.
  m_accept->setDefault(true);
  m_refuse = new QPushButton(QStringLiteral("拒绝"), this);
  m_refuse->setGeometry(Units(291, 154, 41, 14));
  m_refuse->setFlat(true);
  // Not auto-default, so giving it focus does not move Enter from accept to refuse.
  m_refuse->setAutoDefault(false);
  std::vector<FittedText> fitted = {{folder, folder->text()}, {count, count->text()}};
  for (const char16_t* text : kReceiveStatusTexts) fitted.push_back({status, QString::fromUtf16(text)});
  GrowToFit(fitted);
  connect(m_accept, &QPushButton::clicked, this, [this] { m_controller.OnAccept(); });
  connect(m_refuse, &QPushButton::clicked, this, [this] { m_controller.OnRefuse(); });
  // Called once every control exists, since texts sent to an id without a control are dropped.
  m_controller.OnInitDialog();
}

void CDownLoadFileDlg::closeEvent(QCloseEvent* event) {
  // The view destroys the dialog once it ended.
  event->ignore();
  // The close box goes to the controller, which decides whether the dialog ends.
  m_controller.OnClose();
}

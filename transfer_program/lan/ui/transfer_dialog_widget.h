// The common window of the two transfer dialogs (335 x 170 dialog units): a list of files
// with a check box per row and the columns "序号", "文件名", "大小", "状态", a progress
// bar and text controls by id. Its controller drives it; the transfer threads reach it
// only through its bus target. Peer texts are plain text everywhere.
#pragma once

#include <QDialog>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/desktop/launch.h"
#include "platform/ui/message_bus.h"
#include "platform/ui/prompt.h"
#include "transfer_program/lan/transfer_dialog.h"
#include "transfer_program/shell/ui/bus_message.h"

class QLabel;
class QProgressBar;
class QTableWidget;

// Posts a transfer's progress to a dialog's bus target. Held by the manager until the
// transfer ends, so it may outlive the dialog: posts to a gone target are dropped.
class BusProgressSink final : public ILanProgressSink {
 public:
  BusProgressSink(platform::ui::MessageBus& bus, platform::ui::TargetId target) : m_bus(bus), m_target(target) {}
  void PostSendProgress(const LanProgress& progress) override {
    PostPacked(m_bus, m_target, progress.Pack(LanProgress::kSendId));
  }
  void PostReceiveProgress(const LanProgress& progress) override {
    PostPacked(m_bus, m_target, progress.Pack(LanProgress::kReceiveId));
  }

 private:
  platform::ui::MessageBus& m_bus;
  const platform::ui::TargetId m_target;
};

class CTransferDialogWidget : public QDialog, public ITransferDialogWindow {
  Q_OBJECT

 public:
  // `onEnd` tells the view that the dialog is over (once).
  CTransferDialogWidget(platform::ui::MessageBus& bus, platform::ui::IPrompt& prompt, platform::desktop::ILaunch& launch,
                        std::function<void()> onEnd);
  ~CTransferDialogWidget() override;

  std::shared_ptr<ILanProgressSink> ProgressSink() const { return m_sink; }
  platform::ui::TargetId Target() const { return m_target; }

  // ITransferDialogWindow
  void SetCaption(const std::u16string& text) override;
  void SetControlText(int id, const std::u16string& text) override;
  void SetProgressRange(int maximum) override;
  void SetProgressPosition(int position) override;
  void SetProgressBetween(int position, double fraction) override;
  void AppendRow(const std::u16string& number, const std::u16string& name, const std::u16string& size) override;
  void SetCell(int row, int column, const std::u16string& text) override;
  void TickRow(int row) override;
  void UntickRow(int row) override;
  void ScrollToRow(int row) override;
  int MessageBox(const std::u16string& text, const std::u16string& caption, UINT type) override;
  void OpenFolder(const std::u16string& folder) override;
  void End() override;

  // What the dialog shows, for tests.
  QString ControlText(int id) const;
  QLabel* TextControl(int id) const;
  QString CellText(int row, int column) const;
  bool IsRowTicked(int row) const;
  int RowCount() const;
  // The bar in whole positions (rounded down), as the controller set them.
  int ProgressValue() const;
  int ProgressMaximum() const;
  // How much of the bar is filled, from 0 to 1.
  double ProgressFill() const;

 protected:
  // Dialog units of "MS Shell Dlg" 8 points: 1.5 pixels across, 1.625 down.
  static QRect Units(int x, int y, int width, int height);
  // A text control with its id, in the given place.
  QLabel* AddText(int id, const QString& text, Qt::Alignment alignment, bool sunken, const QRect& where);
  QLabel* AddLabel(const QString& text, Qt::Alignment alignment, bool sunken, const QRect& where);
  // A text control for a path: elided in the middle when it is wider than its place, whole on hover.
  QLabel* AddPathText(int id, const QRect& where);
  void AddList(const QRect& where);
  void AddProgress(const QRect& where);
  // A text its control must show whole on one line.
  struct FittedText {
    QLabel* control;
    QString text;
  };
  // As dialog units follow their dialog's font: where a font wider than the one Units() was
  // drawn for would cut one of `texts`, the dialog and all its controls widen in proportion
  // until every one shows whole with a character's width to spare (a text flush with its
  // box, ending in "...", reads as cut). Called once every control is placed.
  void GrowToFit(const std::vector<FittedText>& texts);
  // Progress posts of the transfer: the controller's handler; a dialog takes its own direction only.
  virtual LRESULT OnSendProgress(const LanProgress&) { return 0; }
  virtual LRESULT OnReceiveProgress(const LanProgress&) { return 0; }

 private:
  // The list's columns share the width inside its frame: 2/15, 8/15, 3/15 and 2/15.
  void SizeColumns();

  platform::ui::MessageBus& m_bus;
  platform::ui::IPrompt& m_prompt;
  platform::desktop::ILaunch& m_launch;
  std::function<void()> m_onEnd;
  platform::ui::TargetId m_target = 0;
  std::shared_ptr<ILanProgressSink> m_sink;
  std::map<int, QLabel*> m_texts;
  QTableWidget* m_list = nullptr;
  QProgressBar* m_progress = nullptr;
};

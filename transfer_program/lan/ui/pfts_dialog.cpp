/*
 * A fixed-size dialog for an offline push. It lists the chosen files, starts a worker from its
 * upload button and shows that worker's progress. The worker reports through Sink, which posts
 * progress and notice messages to the dialog's own bus target. As a result, every table and label
 * update happens in the registered handler on the GUI thread. StartOfflinePush checks the paths,
 * creates the dialog (which deletes itself) and places it. PlaceBy and closeEvent take and return
 * 35 px of a shared cascade offset.
 */
#include "transfer_program/lan/ui/pfts_dialog.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>

#include "platform/base/format.h"
#include "transfer_program/shell/ui/bus_message.h"

namespace {

// The worker's notices travel as bus messages of their own.
constexpr UINT WM_PFTS_NOTICE = WM_PFTS_PROGRESS + 1;

QString Q(const std::u16string& text) { return QString::fromUtf16(text.data(), qsizetype(text.size())); }

class NoticePayload : public platform::ui::MessagePayload {
 public:
  explicit NoticePayload(std::u16string text) : text(std::move(text)) {}
  std::u16string text;
};

// Dialog units of "MS Shell Dlg" 8 points: 1.5 pixels across, 1.625 down.
QRect Units(int x, int y, int width, int height) {
  // Integer division truncates: 335 x 170 units become 502 x 276 px, since 170 * 13 / 8 = 276.25.
  return QRect(x * 3 / 2, y * 13 / 8, width * 3 / 2, height * 13 / 8);
}

QLabel* SunkenLabel(QWidget* parent, const QString& text, Qt::Alignment alignment, const QRect& where) {
  auto* label = new QLabel(text, parent);  // owned by the dialog
  label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  // Vertical centring is always added to the caller's horizontal alignment.
  label->setAlignment(alignment | Qt::AlignVCenter);
  label->setGeometry(where);
  return label;
}

}  // namespace

class CPftsDlg::Sink : public IOfflinePushSink {
 public:
  // The target is this dialog's own, so the worker's reports reach only its handler.
  Sink(platform::ui::MessageBus& bus, platform::ui::TargetId target) : m_bus(bus), m_target(target) {}
  void PostProgress(const PftsProgress& progress) override { PostPacked(m_bus, m_target, progress.Pack()); }
  void PostNotice(const std::u16string& text) override {
    // The text is copied into the payload, so the worker's string need not outlive the post.
    m_bus.Post(m_target, WM_PFTS_NOTICE, 0, 0, std::make_unique<NoticePayload>(text));
  }

 private:
  platform::ui::MessageBus& m_bus;
  const platform::ui::TargetId m_target;
};

CPftsDlg::CPftsDlg(Setup setup, platform::ui::MessageBus& bus, platform::ui::IPrompt& prompt, QWidget* parent)
    : QDialog(parent),
      m_setup(std::move(setup)),
      m_bus(bus),
      m_prompt(prompt),
      m_target(bus.Register([this](platform::ui::Message& message) -> LRESULT {
        if (message.msg == PftsProgress::kId)
          return OnPftsProgress(PftsProgress::Unpack(message.wParam, message.lParam));
        if (message.msg == WM_PFTS_NOTICE) {
          if (auto* notice = dynamic_cast<NoticePayload*>(message.payload.get())) {
            // Notices are shown from the handler, so the message box opens on the GUI thread with
            // the dialog as parent.
            m_prompt.MessageBox(this, notice->text, u"岚屿坊", platform::ui::MB_OK);
          }
        }
        return 0;
      })),
      m_sink(std::make_unique<Sink>(bus, m_target)),
      m_worker(*m_sink, m_setup.piecePauseMs) {
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(Units(0, 0, 335, 170).size());
  BuildControls();
  FillRows();
}

CPftsDlg::~CPftsDlg() {
  // The worker is stopped before the target is unregistered, so its sink does not post to a
  // removed target while it runs.
  m_worker.Stop();
  m_bus.Unregister(m_target);
}

void CPftsDlg::BuildControls() {
  m_folder = SunkenLabel(this, QStringLiteral("Static"), Qt::AlignLeft, Units(0, 0, 335, 17));
  m_list = new QTableWidget(this);
  m_list->setGeometry(Units(0, 19, 335, 111));
  m_list->setColumnCount(4);
  m_list->setHorizontalHeaderLabels({QStringLiteral("序号"), QStringLiteral("文件名"), QStringLiteral("大小"),
                                     QStringLiteral("状态")});
  m_list->verticalHeader()->hide();
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_list->setShowGrid(true);
  m_list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Splits the list's inner width into fifths: number and status get 2/3 of a fifth, name 8/3 and
  // size one. Example: inner 500 gives w 100 and widths 66, 266, 100, 66, and the last column then
  // stretches.
  const int w = (m_list->width() - 2 * m_list->frameWidth()) / 5;
  const int widths[] = {w * 2 / 3, w * 8 / 3, w, w * 2 / 3};
  for (int c = 0; c < 4; ++c) m_list->setColumnWidth(c, widths[c]);
  m_list->horizontalHeader()->setStretchLastSection(true);

  m_progress = new QProgressBar(this);
  m_progress->setGeometry(Units(0, 133, 334, 14));
  m_progress->setTextVisible(false);
  SunkenLabel(this, QStringLiteral("文件剩余/总数"), Qt::AlignHCenter, Units(3, 152, 56, 15));
  m_counts = SunkenLabel(this, QStringLiteral("Static"), Qt::AlignHCenter, Units(63, 152, 70, 15));
  m_percent = SunkenLabel(this, QStringLiteral("0%"), Qt::AlignHCenter, Units(138, 152, 51, 15));
  m_status = SunkenLabel(this, QString(), Qt::AlignHCenter, Units(194, 152, 86, 15));
  m_upload = new QPushButton(QStringLiteral("上 传"), this);
  m_upload->setGeometry(Units(286, 152, 44, 15));
  m_upload->setFlat(true);
  m_upload->setDefault(true);
  connect(m_upload, &QPushButton::clicked, this, [this] { OnUpload(); });
}

void CPftsDlg::FillRows() {
  // Row count comes from the names; progress rows are later checked against it.
  m_nFileCount = int(m_setup.files.names.size());
  setWindowTitle(Q(u"文件上传进度 - 对象：" + m_setup.targetName + platform::Format(u" 总数(%d)", m_nFileCount)));
  m_folder->setText(Q(m_setup.files.folder + u"/"));
  m_list->setRowCount(m_nFileCount);
  for (int i = 0; i < m_nFileCount; ++i) {
    auto* number = new QTableWidgetItem(Q(platform::Format(u"%d", i + 1)));  // owned by the list
    // The checkbox marks rows whose upload has begun; every row starts unticked.
    number->setFlags(number->flags() | Qt::ItemIsUserCheckable);
    number->setCheckState(Qt::Unchecked);
    m_list->setItem(i, 0, number);
    SetCell(i, 1, Q(m_setup.files.names[size_t(i)]));
    // Each size is read from the file on disk once, when the rows are filled.
    SetCell(i, 2, Q(OfflinePushSizeText(OfflinePushFileSize(m_setup.files.folder, m_setup.files.names[size_t(i)]))));
    SetCell(i, 3, QString());
  }
  m_progress->setRange(0, m_nFileCount);
  m_progress->setValue(0);
  // Counts read remaining/total; nothing is done yet, so both are equal.
  m_counts->setText(Q(platform::Format(u"%d/%d", m_nFileCount, m_nFileCount)));
  m_percent->setText(QStringLiteral("0%"));
  m_status->setText(QStringLiteral("请按上传按钮..."));
}

void CPftsDlg::SetCell(int row, int column, const QString& text) {
  // Rows outside the table are ignored, though the column is not checked.
  if (row < 0 || row >= m_list->rowCount()) return;
  if (QTableWidgetItem* item = m_list->item(row, column)) {
    item->setText(text);
  } else {
    m_list->setItem(row, column, new QTableWidgetItem(text));  // owned by the list
  }
}

void CPftsDlg::PlaceBy(QWidget* mainWindow, std::atomic<int>* cascadeOffset) {
  m_cascadeOffset = cascadeOffset;
  // fetch_add returns the old value, so the first dialog sits at 0 and the next at 35.
  const int offset = cascadeOffset ? cascadeOffset->fetch_add(35) : 0;
  if (mainWindow) {
    const QRect frame = mainWindow->frameGeometry();
    // Right edge at the main window's left: frame left 600, width 502 and offset 35 give x 133.
    move(frame.left() + offset - width(), frame.top() + offset);
  }
}

void CPftsDlg::OnUpload() {
  OfflinePushJob job;
  job.files = m_setup.files;
  job.targetId = m_setup.targetId;
  job.userName = m_setup.userName;
  job.password = m_setup.password;
  // The first press only starts the worker. A later press while it runs shows a message, stops it
  // and resets the status before starting again. The job is rebuilt from the setup on every press.
  if (m_bFirstPress) {
    m_bFirstPress = false;
  } else if (m_worker.IsRunning()) {
    m_prompt.MessageBox(this, u"正在上传文件，是否要停止当前文件的上传？", u"岚屿坊", platform::ui::MB_OK);
    m_worker.Stop();
    m_status->setText(QStringLiteral("请按上传按钮..."));
  }
  m_worker.Start(job, m_setup.service);
}

LRESULT CPftsDlg::OnPftsProgress(const PftsProgress& progress) {
  const LPARAM value = progress.value;
  switch (progress.kind) {
    case PFTS_FILE_BEGINS: {
      const int row = int(value);
      // A row outside the table is dropped before item(row, 0) is dereferenced.
      if (row < 0 || row >= m_nFileCount) break;
      m_list->item(row, 0)->setCheckState(Qt::Checked);
      SetCell(row, 3, QStringLiteral("  0.0%"));
      m_list->scrollToItem(m_list->item(row, 0));
      m_nCurrentRow = row;
      const uint64_t size = OfflinePushFileSize(m_setup.files.folder, m_setup.files.names[size_t(row)]);
      // A zero-size file counts as 1 byte, so the percentage below never divides by zero.
      m_uCurrentSize = size ? size : 1;
      break;
    }
    case PFTS_BYTES_SENT:
      // Example: 512 bytes sent of 2048 shows "  25.00%".
      SetCell(m_nCurrentRow, 3, Q(platform::Format(u"  %.2f%%", double(value) / double(m_uCurrentSize) * 100)));
      if (QTableWidgetItem* item = m_list->item(m_nCurrentRow, 0)) m_list->scrollToItem(item);
      break;
    case PFTS_ALL_DONE:
      m_status->setText(QStringLiteral("文件上传结束"));
      m_prompt.MessageBox(this, u"文件上传结束", u"岚屿坊", platform::ui::MB_OK);
      // close() runs closeEvent, which stops the worker and returns the cascade offset. When
      // StartOfflinePush set WA_DeleteOnClose, the dialog is then deleted.
      close();
      break;
    case PFTS_FILES_DONE:
      // The value is a count of finished files, not a row: 3 of 8 gives progress 3, "37%" (300 / 8
      // truncated) and counts "5/8".
      m_nFilesDone = int(value);
      SetCell(m_nCurrentRow, 3, QStringLiteral("  100%"));
      if (QTableWidgetItem* item = m_list->item(m_nCurrentRow, 0)) m_list->scrollToItem(item);
      m_progress->setValue(m_nFilesDone);
      m_percent->setText(Q(platform::Format(u"%d%%", m_nFileCount ? m_nFilesDone * 100 / m_nFileCount : 0)));
      m_counts->setText(Q(platform::Format(u"%d/%d", m_nFileCount - m_nFilesDone, m_nFileCount)));
      break;
    case PFTS_UPLOAD_BEGINS:
      m_status->setText(QStringLiteral("上传已经开始..."));
      break;
    case PFTS_FILE_FAILED:
      // Only the button text changes; the next press takes OnUpload's restart path.
      m_upload->setText(QStringLiteral("重新上传"));
      break;
    default:
      break;
  }
  return 0;
}

void CPftsDlg::closeEvent(QCloseEvent* event) {
  // Stops the worker if it was ever started, whether or not it is still running.
  if (m_worker.WasStarted()) m_worker.Stop();
  // m_bClosing makes the offset go back only once, even if close events repeat.
  if (!m_bClosing) {
    m_bClosing = true;
    if (m_cascadeOffset) {
      int offset = m_cascadeOffset->load();
      // Subtracts 35 without going below 0 (20 becomes 0). The loop retries if another dialog
      // changed the counter meanwhile.
      while (!m_cascadeOffset->compare_exchange_weak(offset, offset >= 35 ? offset - 35 : 0)) {
      }
    }
  }
  event->accept();
}

// Read-only views of the controls' current state.
QString CPftsDlg::StatusText() const { return m_status->text(); }
QString CPftsDlg::ButtonText() const { return m_upload->text(); }
QString CPftsDlg::CountsText() const { return m_counts->text(); }
QString CPftsDlg::PercentText() const { return m_percent->text(); }
int CPftsDlg::ProgressValue() const { return m_progress->value(); }
QString CPftsDlg::CellText(int row, int column) const {
  const QTableWidgetItem* item = m_list->item(row, column);
  return item ? item->text() : QString();
}
bool CPftsDlg::IsRowTicked(int row) const {
  const QTableWidgetItem* item = m_list->item(row, 0);
  return item && item->checkState() == Qt::Checked;
}

CPftsDlg* StartOfflinePush(const std::vector<std::u16string>& chosenPaths, CPftsDlg::Setup setup,
                           platform::ui::MessageBus& bus, platform::ui::IPrompt& prompt, QWidget* mainWindow,
                           std::atomic<int>* cascadeOffset) {
  std::u16string message;
  // CheckOfflinePushFiles fills setup.files from the paths. On failure its message is shown and no
  // dialog is made.
  if (!CheckOfflinePushFiles(chosenPaths, &setup.files, &message)) {
    prompt.MessageBox(mainWindow, message, u"岚屿坊", platform::ui::MB_ICONERROR);
    return nullptr;
  }
  // Paths that pass the check but yield no names also make no dialog, silently.
  if (setup.files.names.empty()) return nullptr;
  auto* dialog = new CPftsDlg(std::move(setup), bus, prompt);  // deletes itself on close
  // Qt owns the dialog from here; the returned pointer becomes invalid once it is closed.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->PlaceBy(mainWindow, cascadeOffset);
  dialog->show();
  return dialog;
}

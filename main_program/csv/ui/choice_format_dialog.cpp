/*
 * Builds the format page's widgets and keeps them in step with CFormatPageModel. initializePage
 * fills the model and the list widget, the user's row changes go to the model through
 * currentRowChanged, and ModelToControls copies the model's selection and description back.
 * m_bUpdating marks changes made by code, so they are not taken as clicks. WizardSidePicture
 * paints the watermark the wizard pages share.
 */
#include "main_program/csv/ui/choice_format_dialog.h"

#include <QApplication>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>
#include <QWizard>

#include "main_program/startup/ui/qt_message_prompt.h"
#include "platform/ui/child.h"
#include "platform/ui/icons.h"

using platform::ui::Child;

namespace {

enum : int { IDC_FORMAT_LIST = 1094, IDC_FORMAT_DESCRIPTION = 1095, kListColumnWidth = 176 };

}  // namespace

QPixmap WizardSidePicture(int bitmap) {
  QPixmap picture(120, 300);
  QPainter painter(&picture);
  QLinearGradient gradient(0, 0, 0, picture.height());
  // Bitmap 509 gets a green gradient and the open icon, and any other bitmap gets a blue one and
  // the save icon. Each gradient fades from that colour at the top to a lighter tint at the
  // bottom.
  const QColor top = bitmap == 509 ? QColor(0x2E, 0x8B, 0x57) : QColor(0x1E, 0x5A, 0xA8);
  gradient.setColorAt(0, top);
  gradient.setColorAt(1, top.lighter(180));
  painter.fillRect(picture.rect(), gradient);
  const QIcon icon = platform::ui::PictureIconOr(
      platform::ui::Program::Orbeam, UINT(bitmap), 0,
      QApplication::style()->standardIcon(bitmap == 509 ? QStyle::SP_DialogOpenButton : QStyle::SP_DialogSaveButton));
  // A tile of the pane's colour under the picture, so the theme's line icon (dark lines
  // in a light look, light ones in a dark look) shows on the gradient.
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  QColor tile = QApplication::palette().color(QPalette::Window);
  tile.setAlpha(220);
  painter.setBrush(tile);
  painter.drawRoundedRect(QRectF(20, 20, 80, 80), 12, 12);
  const QPixmap pixmap = icon.pixmap(64, 64);
  // Centres the icon on the tile, whose middle is at (60, 60) in the 120 by 300 picture.
  painter.drawPixmap(QPoint(60 - pixmap.width() / 2, 60 - pixmap.height() / 2), pixmap);
  return picture;
}

CChoiceFormatDialog::CChoiceFormatDialog(const std::u16string& title, CImportExportFormatList* list,
                                         platform::desktop::IProfile& profile, QWidget* parent)
    : QWizardPage(parent),
      m_pList(list),
      m_model(profile),
      m_formats(Child<QListWidget>(static_cast<QWidget*>(this))),
      m_description(Child<QLabel>(static_cast<QWidget*>(this))) {
  setTitle(QString::fromStdU16String(title));
  setPixmap(QWizard::WatermarkPixmap, WizardSidePicture(511));
  SetControlId(m_formats, IDC_FORMAT_LIST);
  SetControlId(m_description, IDC_FORMAT_DESCRIPTION);
  m_formats->setSelectionMode(QAbstractItemView::SingleSelection);
  m_formats->setMinimumWidth(kListColumnWidth);
  m_description->setWordWrap(true);

  auto* group = Child<QGroupBox>(static_cast<QWidget*>(this), QStringLiteral("说明"));
  auto* groupLayout = Child<QVBoxLayout>(static_cast<QWidget*>(group));
  groupLayout->addWidget(m_description);
  auto* layout = Child<QVBoxLayout>(static_cast<QWidget*>(this));
  layout->addWidget(m_formats, 1);
  layout->addWidget(group);

  // Filling or reselecting rows in code also emits currentRowChanged; m_bUpdating drops those
  // signals, so only the user's changes reach the model.
  connect(m_formats, &QListWidget::currentRowChanged, this, [this](int row) {
    if (!m_bUpdating) OnClickFormatList(row);
  });
  m_formats->viewport()->installEventFilter(this);
}

void CChoiceFormatDialog::initializePage() {
  m_model.Fill(m_pList.Get());
  m_bUpdating = true;
  m_formats->clear();
  for (const std::u16string& row : m_model.Rows()) m_formats->addItem(QString::fromStdU16String(row));
  m_bUpdating = false;
  // An incomplete fill leaves the selection and description as they were, even though the rows
  // were already replaced.
  if (m_model.Complete()) ModelToControls();
}

bool CChoiceFormatDialog::eventFilter(QObject* watched, QEvent* event) {
  // A click beside the rows keeps the choice: the list never sees it.
  const QEvent::Type type = event->type();
  if (watched == m_formats->viewport() &&
      (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease || type == QEvent::MouseButtonDblClick)) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // indexAt gives an invalid index anywhere off the rows. The press, release or double click is
    // then swallowed and the model's selection shown again, so the list cannot clear it.
    if (!m_formats->indexAt(mouse->position().toPoint()).isValid()) {
      ModelToControls();
      return true;
    }
  }
  return QWizardPage::eventFilter(watched, event);
}

void CChoiceFormatDialog::OnClickFormatList(int row) {
  m_model.Click(row);
  ModelToControls();
}

void CChoiceFormatDialog::ModelToControls() {
  m_bUpdating = true;
  const LONG row = m_model.SelectedRow();
  if (row >= 0) {
    // ClearAndSelect keeps exactly the model's row highlighted; after Click, that may be an
    // earlier row with the same name as the one clicked.
    m_formats->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
  } else {
    m_formats->clearSelection();
  }
  m_bUpdating = false;
  m_description->setText(QString::fromStdU16String(m_model.Description()));
}

/*
 * Builds the two contact dialogs: one to add or edit a contact, one to view it read-only. Both
 * rest on one shared grid form. BuildForm makes a line edit for each contact box, plus a
 * department box and a disabled display-as combo, and lays them out in grid rows 0 to 5. Buttons
 * then adds a right-aligned button row at row 6 of that same grid, so it must run after BuildForm.
 * SetValues fills the boxes. The add dialog reads them back on accept and checks the name before
 * it closes.
 */
#include "main_program/views/ui/contact_dialogs.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "main_program/startup/main_strings.h"
#include "main_program/startup/ui/qt_message_prompt.h"
#include "platform/ui/child.h"
#include "platform/ui/prompt.h"

using platform::ui::Child;

namespace {

// The layout both dialogs share: the name and organisation rows, then the Internet, phone
// and address groups. `ids` are the boxes' control ids; `extra` the department and the
// display-as controls' ids.
struct FormIds {
  // Indexed by contact box number, so it must hold CONTACT_BOX_COUNT entries; each box takes its
  // entry's nControl as its control id.
  const ContactBoxField* boxes;
  int department;
  int displayAs;
  const char16_t* faxLabel;
};

QLabel* Label(QWidget* parent, const char16_t* text) { return Child<QLabel>(parent, QString::fromUtf16(text)); }

// The line edits go into `boxes`, and the department edit, the combo and its label go to the out
// pointers, so each dialog can hide or lock them afterwards.
void BuildForm(QDialog* dialog, const FormIds& ids, std::array<QLineEdit*, CONTACT_BOX_COUNT>& boxes,
               QLineEdit** department, QComboBox** displayAs, QLabel** displayAsLabel) {
  QWidget* w = dialog;
  for (int box = 0; box < CONTACT_BOX_COUNT; ++box) {
    boxes[box] = Child<QLineEdit>(w);
    SetControlId(boxes[box], ids.boxes[box].nControl);
  }
  *department = Child<QLineEdit>(w);
  SetControlId(*department, ids.department);
  *displayAs = Child<QComboBox>(w);
  SetControlId(*displayAs, ids.displayAs);
  (*displayAs)->setEnabled(false);
  *displayAsLabel = Label(w, u"表示为:");

  auto* top = Child<QGridLayout>(w);
  top->addWidget(Label(w, u"姓名:"), 0, 0);
  // Family and given boxes share one grid cell side by side; the grid takes ownership of the
  // released row layout.
  auto name = std::make_unique<QHBoxLayout>();
  name->addWidget(boxes[CONTACT_BOX_FAMILY]);
  name->addWidget(boxes[CONTACT_BOX_GIVEN]);
  top->addLayout(name.release(), 0, 1);
  top->addWidget(*displayAsLabel, 0, 2);
  top->addWidget(*displayAs, 0, 3);
  top->addWidget(Label(w, u"单位:"), 1, 0);
  top->addWidget(boxes[CONTACT_BOX_COMPANY], 1, 1);
  top->addWidget(Label(w, u"部门:"), 1, 2);
  top->addWidget(*department, 1, 3);
  top->addWidget(Label(w, u"职务:"), 2, 0);
  top->addWidget(boxes[CONTACT_BOX_TITLE], 2, 1);

  // Each group box spans `span` columns from column 0 at grid row `row`, and gets its own inner
  // grid for its labels and boxes.
  auto group = [&](const char16_t* caption, int row, int span) {
    auto* box = Child<QGroupBox>(w, QString::fromUtf16(caption));
    top->addWidget(box, row, 0, 1, span);
    return Child<QGridLayout>(static_cast<QWidget*>(box));
  };
  // The Internet, phone and address groups take grid rows 3, 4 and 5, below the three name and
  // organisation rows.
  QGridLayout* internet = group(u"Internet", 3, 4);
  internet->addWidget(Label(w, u"电子邮件"), 0, 0);
  internet->addWidget(boxes[CONTACT_BOX_EMAIL], 0, 1);
  internet->addWidget(Label(w, u"网址:"), 1, 0);
  internet->addWidget(boxes[CONTACT_BOX_URL], 1, 1);
  QGridLayout* phones = group(u"电话号码", 4, 4);
  phones->addWidget(Label(w, u"商务电话:"), 0, 0);
  phones->addWidget(boxes[CONTACT_BOX_WORK], 0, 1);
  phones->addWidget(Label(w, u"住宅电话:"), 0, 2);
  phones->addWidget(boxes[CONTACT_BOX_HOME], 0, 3);
  phones->addWidget(Label(w, ids.faxLabel), 1, 0);
  phones->addWidget(boxes[CONTACT_BOX_FAX], 1, 1);
  phones->addWidget(Label(w, u"移动电话:"), 1, 2);
  phones->addWidget(boxes[CONTACT_BOX_MOBILE], 1, 3);
  QGridLayout* address = group(u"地址", 5, 4);
  // Postal code and region share the first address row; city, street and country then each span
  // two columns.
  address->addWidget(Label(w, u"邮政编码/省/市/自治区:"), 0, 0);
  address->addWidget(boxes[CONTACT_BOX_POSTAL_CODE], 0, 1);
  address->addWidget(boxes[CONTACT_BOX_REGION], 0, 2);
  address->addWidget(Label(w, u"市/县:"), 1, 0);
  address->addWidget(boxes[CONTACT_BOX_CITY], 1, 1, 1, 2);
  address->addWidget(Label(w, u"街道:"), 2, 0);
  address->addWidget(boxes[CONTACT_BOX_STREET], 2, 1, 1, 2);
  address->addWidget(Label(w, u"国家/地区:"), 3, 0);
  address->addWidget(boxes[CONTACT_BOX_COUNTRY], 3, 1, 1, 2);
  // Only the edit columns 1 and 3 stretch, so the labels keep their width as the dialog grows.
  top->setColumnStretch(1, 1);
  top->setColumnStretch(3, 1);
}

QHBoxLayout* Buttons(QDialog* dialog, std::initializer_list<QPushButton*> buttons) {
  // Treats the dialog's layout as the grid BuildForm lays out; row 6 is the first below the
  // address group.
  auto* layout = static_cast<QGridLayout*>(dialog->layout());
  auto row = std::make_unique<QHBoxLayout>();
  // The leading stretch pushes the buttons to the right edge.
  row->addStretch(1);
  for (QPushButton* b : buttons) row->addWidget(b);
  QHBoxLayout* raw = row.get();
  layout->addLayout(row.release(), 6, 0, 1, 4);  // the grid owns it
  return raw;
}

}  // namespace

CAddContactDialog::CAddContactDialog(platform::ui::IPrompt& prompt, QWidget* parent)
    : QDialog(parent), m_prompt(prompt) {
  setWindowTitle(QStringLiteral("添加联系人"));
  QLineEdit* department = nullptr;
  QComboBox* displayAs = nullptr;
  QLabel* displayAsLabel = nullptr;
  BuildForm(this, {kAddContactBoxes, 1128, 1125, u"商务传真:"}, m_boxes, &department, &displayAs, &displayAsLabel);
  // The family-name box is kept but never shown: the name is typed into one box.
  m_boxes[CONTACT_BOX_FAMILY]->hide();
  m_boxes[CONTACT_BOX_FAMILY]->setEnabled(false);
  auto* ok = Child<QPushButton>(static_cast<QWidget*>(this), QStringLiteral("确定"));
  auto* cancel = Child<QPushButton>(static_cast<QWidget*>(this), QStringLiteral("取消"));
  SetControlId(ok, platform::ui::IDOK);
  SetControlId(cancel, platform::ui::IDCANCEL);
  ok->setDefault(true);
  Buttons(this, {ok, cancel});
  // A member pointer to a virtual slot still dispatches to this class's accept override, so
  // clicking OK runs the name check.
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  setMinimumWidth(520);
}

void CAddContactDialog::SetEdit(bool edit) {
  m_bEdit = edit;
  // In edit mode the given-name box is disabled, and the title comes from the string table
  // instead.
  m_boxes[CONTACT_BOX_GIVEN]->setEnabled(!edit);
  setWindowTitle(edit ? QString::fromStdU16String(LoadMainString(IDS_EDIT_CONTACT_CAPTION))
                      : QStringLiteral("添加联系人"));
}

void CAddContactDialog::SetValues(const ContactDialogValues& values) {
  // Stored so that accept starts from these values and overwrites only the box texts.
  m_values = values;
  for (int box = 0; box < CONTACT_BOX_COUNT; ++box)
    m_boxes[box]->setText(QString::fromStdU16String(values.values[box]));
}

void CAddContactDialog::accept() {
  // Every box is read back, including the hidden family box, which keeps whatever SetValues put
  // into it.
  for (int box = 0; box < CONTACT_BOX_COUNT; ++box) m_values.values[box] = m_boxes[box]->text().toStdU16String();
  // A nonzero message id from CheckContactName rejects the name: the error is shown and the dialog
  // stays open; zero lets it close.
  if (const UINT message = CheckContactName(m_values)) {
    QtMessagePrompt(m_prompt, this).MessageBox(LoadMainString(message), PROMPT_OK | PROMPT_ICON_ERROR);
    return;
  }
  QDialog::accept();
}

CShowContactDialog::CShowContactDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("显示联系人"));
  QLineEdit* department = nullptr;
  QComboBox* displayAs = nullptr;
  QLabel* displayAsLabel = nullptr;
  BuildForm(this, {kShowContactBoxes, 1151, 1165, u"商务传真:"}, m_boxes, &department, &displayAs, &displayAsLabel);
  // Every box and the department edit are read-only, and the display-as row is hidden, so the
  // dialog only shows values.
  for (QLineEdit* box : m_boxes) box->setReadOnly(true);
  department->setReadOnly(true);
  displayAs->hide();
  displayAsLabel->hide();
  auto* close = Child<QPushButton>(static_cast<QWidget*>(this), QStringLiteral("关闭"));
  // Close is the only button; it acts as cancel and rejects the dialog.
  SetControlId(close, platform::ui::IDCANCEL);
  close->setDefault(true);
  Buttons(this, {close});
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  setMinimumWidth(520);
}

void CShowContactDialog::SetValues(const ContactDialogValues& values) {
  // Unlike the add dialog, the values are only shown here and not kept.
  for (int box = 0; box < CONTACT_BOX_COUNT; ++box)
    m_boxes[box]->setText(QString::fromStdU16String(values.values[box]));
}

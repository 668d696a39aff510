/*
 * Builds a dialog with a page list beside a stack of pages, kept in step by joining the list's
 * current row to the stack's index. Each page's pageChanged signal is passed on as the sheet's
 * own, which runs OnPageChanged to enable or disable OK by the rule. OK closes the dialog only
 * when there is no handler or the handler agrees; Cancel rejects it.
 */
#include "platform/ui/property_sheet.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <memory>

#include "platform/ui/child.h"
#include "platform/ui/prompt.h"

namespace platform::ui {

PropertySheet::PropertySheet(QWidget* parent)
    : QDialog(parent),
      m_pages(Child<QListWidget>(static_cast<QWidget*>(this))),
      m_stack(Child<QStackedWidget>(static_cast<QWidget*>(this))),
      m_ok(Child<QPushButton>(static_cast<QWidget*>(this), QStringLiteral("确定"))),
      m_cancel(Child<QPushButton>(static_cast<QWidget*>(this), QStringLiteral("取消"))) {
  m_pages->setObjectName(QStringLiteral("sheet_pages"));
  m_pages->setIconSize(QSize(32, 32));
  m_pages->setFixedWidth(100);
  // Object names from the button ids: "ctl_1" for OK and "ctl_2" for Cancel.
  m_ok->setObjectName(QStringLiteral("ctl_%1").arg(IDOK));
  m_cancel->setObjectName(QStringLiteral("ctl_%1").arg(IDCANCEL));
  // Disabled until a page reports a change and the rule allows it.
  m_ok->setEnabled(false);
  m_ok->setDefault(true);

  auto outer = Child<QVBoxLayout>(static_cast<QWidget*>(this));
  auto body = std::make_unique<QHBoxLayout>();
  body->addWidget(m_pages);
  body->addWidget(m_stack, 1);
  auto buttons = std::make_unique<QHBoxLayout>();
  buttons->addStretch(1);
  buttons->addWidget(m_ok);
  buttons->addWidget(m_cancel);
  // release hands each inner layout to the outer layout, which then owns it.
  outer->addLayout(body.release(), 1);  // a layout owns the layouts added to it
  outer->addLayout(buttons.release());

  connect(m_pages, &QListWidget::currentRowChanged, m_stack, &QStackedWidget::setCurrentIndex);
  connect(m_ok, &QPushButton::clicked, this, [this] {
    // With no handler, OK accepts at once.
    if (!m_onOk || m_onOk()) accept();
  });
  connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(this, &PropertySheet::pageChanged, this, &PropertySheet::OnPageChanged);
}

void PropertySheet::AddPage(PropertyPage* page, const std::u16string& title, const QIcon& icon) {
  m_stack->addWidget(page);
  m_pages->addItem(QString::fromStdU16String(title));
  // The item just added is the last one.
  m_pages->item(m_pages->count() - 1)->setIcon(icon);
  connect(page, &PropertyPage::pageChanged, this, &PropertySheet::pageChanged);
  // Only the first page added becomes current; later pages leave the selection as it is.
  if (m_pages->currentRow() < 0) m_pages->setCurrentRow(0);
}

void PropertySheet::SetActivePage(int index) {
  // An index out of range is ignored.
  if (index >= 0 && index < m_pages->count()) m_pages->setCurrentRow(index);
}

int PropertySheet::ActivePage() const { return m_pages->currentRow(); }

int PropertySheet::PageCount() const { return m_pages->count(); }

// The rule gets the page that changed and can also disable OK again; with no rule, any change
// enables it.
void PropertySheet::OnPageChanged(PropertyPage* page) { m_ok->setEnabled(!m_okRule || m_okRule(page)); }

}  // namespace platform::ui

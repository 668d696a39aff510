// A settings sheet: a list of pages on the left (image and title), the active page beside
// it, OK and Cancel below. OK starts disabled; a page tells the sheet of a change
// (WM_PAGE_CHANGED) and the sheet's rule decides whether OK is enabled.
#pragma once

#include <QDialog>
#include <QIcon>
#include <functional>
#include <string>

#include "platform/desktop/messages.h"

class QListWidget;
class QPushButton;
class QStackedWidget;

namespace platform::ui {

class PropertyPage : public QWidget {
  Q_OBJECT

 public:
  explicit PropertyPage(QWidget* parent = nullptr) : QWidget(parent) {}

  // WM_PAGE_CHANGED to the sheet.
  void NotifyChanged() { emit pageChanged(this); }

 signals:
  void pageChanged(platform::ui::PropertyPage* page);
};

class PropertySheet : public QDialog {
  Q_OBJECT

 public:
  using OkRule = std::function<bool(PropertyPage* page)>;
  using OkHandler = std::function<bool()>;

  explicit PropertySheet(QWidget* parent = nullptr);

  // The sheet takes the page into its object tree.
  void AddPage(PropertyPage* page, const std::u16string& title, const QIcon& icon = {});
  void SetActivePage(int index);
  int ActivePage() const;
  int PageCount() const;

  // Whether OK is enabled after a page changed; without a rule every change enables it.
  void SetOkRule(OkRule rule) { m_okRule = std::move(rule); }
  // Runs on OK; the sheet closes with OK only when it returns true.
  void SetOkHandler(OkHandler handler) { m_onOk = std::move(handler); }

  QPushButton* OkButton() const { return m_ok; }

 signals:
  void pageChanged(platform::ui::PropertyPage* page);

 private:
  void OnPageChanged(PropertyPage* page);

  QListWidget* m_pages;
  QStackedWidget* m_stack;
  QPushButton* m_ok;
  QPushButton* m_cancel;
  OkRule m_okRule;
  OkHandler m_onOk;
};

}  // namespace platform::ui

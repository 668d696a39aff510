// CAddContactDialog (add and edit a contact) and CShowContactDialog (read-only): fifteen
// boxes bound to ContactDialogValues; the fields behind the boxes live in contact_entries.h.
#pragma once

#include <QDialog>
#include <array>

#include "main_program/views/contact_entries.h"

class QLineEdit;

namespace platform::ui {
class IPrompt;
}

class CAddContactDialog : public QDialog {
  Q_OBJECT

 public:
  CAddContactDialog(platform::ui::IPrompt& prompt, QWidget* parent = nullptr);

  // Before the dialog runs: editing an existing contact (caption 669, given name locked).
  void SetEdit(bool edit);
  bool IsEdit() const { return m_bEdit; }
  void SetValues(const ContactDialogValues& values);
  const ContactDialogValues& Values() const { return m_values; }
  QLineEdit* Box(int box) const { return m_boxes[box]; }

  // OK: the boxes into the values, then the name check (string 638 keeps the dialog open).
  void accept() override;

 private:
  platform::ui::IPrompt& m_prompt;
  std::array<QLineEdit*, CONTACT_BOX_COUNT> m_boxes{};
  ContactDialogValues m_values;
  bool m_bEdit = false;
};

class CShowContactDialog : public QDialog {
  Q_OBJECT

 public:
  explicit CShowContactDialog(QWidget* parent = nullptr);
  void SetValues(const ContactDialogValues& values);
  QLineEdit* Box(int box) const { return m_boxes[box]; }

 private:
  std::array<QLineEdit*, CONTACT_BOX_COUNT> m_boxes{};
};

// A wizard of pages (the import and export sheets). Run answers ID_WIZFINISH when the user
// pressed Finish, IDCANCEL otherwise.
#pragma once

#include <QWizard>

namespace platform::ui {

constexpr int ID_WIZFINISH = 12325;

class WizardSheet : public QWizard {
  Q_OBJECT

 public:
  explicit WizardSheet(QWidget* parent = nullptr);

  // The sheet takes the page into its object tree; pages follow in the order added.
  int AddPage(QWizardPage* page) { return addPage(page); }
  int Run();
};

}  // namespace platform::ui

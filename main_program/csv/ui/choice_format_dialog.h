// CChoiceFormatDialog: the first page of the import and export wizards, binding the list
// of formats of one data kind to a CFormatPageModel.
#pragma once

#include <QPixmap>
#include <QWizardPage>
#include <string>

#include "main_program/csv/format_page_model.h"

class QLabel;
class QListWidget;

class CChoiceFormatDialog : public QWizardPage {
  Q_OBJECT

 public:
  // `list` may be null (the page then stays empty); the page holds a reference.
  CChoiceFormatDialog(const std::u16string& title, CImportExportFormatList* list, platform::desktop::IProfile& profile,
                      QWidget* parent = nullptr);

  void SetKind(DWORD kind) { m_model.SetKind(kind); }
  CFormatPageModel& Model() { return m_model; }
  CImportExportFormatList* List() const { return m_pList.Get(); }

  // The page's start (OnInitDialog).
  void initializePage() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnClickFormatList(int row);
  // Shows the model's selection and description in the controls.
  void ModelToControls();

  platform::ComPtr<CImportExportFormatList> m_pList;
  CFormatPageModel m_model;
  QListWidget* m_formats;
  QLabel* m_description;
  bool m_bUpdating = false;
};

// The picture along the left edge of the wizard pages (bitmaps 509 and 511).
QPixmap WizardSidePicture(int bitmap);

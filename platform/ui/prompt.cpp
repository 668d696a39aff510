/*
 * Maps the programs' prompt calls onto Qt dialogs. File filters in the pipe-separated description
 * and pattern form become Qt's name filters joined by ";;". MessageBox turns a type's icon and
 * button bits into a QMessageBox and maps its result back to ID codes. The file and folder pickers
 * go through RunFileDialog, share m_lastFolder between calls, and turn a choice of nothing into
 * nullopt.
 */
#include "platform/ui/prompt.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QStringList>
#include <utility>

#include "platform/ui/folder_browse.h"

namespace platform::ui {

namespace {

QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }

std::optional<std::u16string> Picked(const QString& path) {
  // An empty path means nothing was chosen.
  if (path.isEmpty()) return std::nullopt;
  return path.toStdU16String();
}

}  // namespace

QString FileFilterToQt(const std::u16string& filter) {
  QStringList parts = Q(filter).split(u'|');
  QStringList out;
  // Parts are read in pairs and a trailing unpaired part is ignored; an empty pair ends the list
  // early: "Text|*.txt;*.log||" splits into four parts, and only the first pair becomes "Text
  // (*.txt *.log)".
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty() && parts[i + 1].isEmpty()) break;
    const QString listed = QStringLiteral("(%1)").arg(parts[i + 1]);
    QString patterns = parts[i + 1];
    // Qt separates patterns with spaces, where the filter string uses semicolons.
    patterns.replace(u';', u' ');
    const QString shown = QStringLiteral("(%1)").arg(patterns);
    // A description that already ends with its patterns keeps them, once, in Qt's form.
    const QString description = parts[i].trimmed();
    // "Text (*.txt;*.log)" ends with the listed form "(*.txt;*.log)", so it is chopped to "Text "
    // and becomes "Text (*.txt *.log)" rather than repeating the patterns.
    if (description.endsWith(listed, Qt::CaseInsensitive) || description.endsWith(shown, Qt::CaseInsensitive))
      out << description.chopped(listed.size()) + shown;
    else
      out << QStringLiteral("%1 %2").arg(parts[i], shown);
  }
  return out.join(QStringLiteral(";;"));
}

int QtPrompt::MessageBox(QWidget* parent, const std::u16string& text, const std::u16string& caption, UINT type) {
  QMessageBox box(parent);
  // Texts carry names from outside (files, devices): never read as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(Q(text));
  box.setWindowTitle(Q(caption));
  // The icon bits (0xF0) and the button bits (0x0F) are read separately; an icon value not listed
  // shows no icon.
  switch (type & 0xF0) {
    case MB_ICONERROR:
      box.setIcon(QMessageBox::Critical);
      break;
    case MB_ICONQUESTION:
      box.setIcon(QMessageBox::Question);
      break;
    case MB_ICONWARNING:
      box.setIcon(QMessageBox::Warning);
      break;
    case MB_ICONINFORMATION:
      box.setIcon(QMessageBox::Information);
      break;
    default:
      break;
  }
  switch (type & 0xF) {
    case MB_OKCANCEL:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      break;
    case MB_YESNOCANCEL:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      break;
    case MB_YESNO:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      break;
    default:
      // MB_OK and any button value not listed give a single OK button.
      box.setStandardButtons(QMessageBox::Ok);
      break;
  }
  // The programs speak Chinese; the standard buttons would otherwise read in English.
  const std::pair<QMessageBox::StandardButton, const char16_t*> labels[] = {
      {QMessageBox::Ok, u"确定"}, {QMessageBox::Cancel, u"取消"}, {QMessageBox::Yes, u"是(&Y)"}, {QMessageBox::No, u"否(&N)"}};
  // Only the buttons present in this box are relabelled.
  for (const auto& [which, text] : labels) {
    if (QAbstractButton* button = box.button(which)) button->setText(QString::fromUtf16(text));
  }
  switch (box.exec()) {
    case QMessageBox::Ok:
      return IDOK;
    case QMessageBox::Yes:
      return IDYES;
    case QMessageBox::No:
      return IDNO;
    default:
      // Any other result, such as Cancel, gives IDOK for an OK-only box and IDCANCEL for any
      // other.
      return (type & 0xF) == MB_OK ? IDOK : IDCANCEL;
  }
}

std::optional<std::u16string> QtPrompt::OpenFile(QWidget* parent, const std::u16string& title,
                                                 const std::u16string& filter) {
  // value(0) gives an empty string when the dialog returned no names, which Picked turns into
  // nullopt.
  return Picked(
      RunFileDialog(parent, FileDialogKind::Open, Q(title), FileFilterToQt(filter), QString(), &m_lastFolder).value(0));
}

std::optional<std::vector<std::u16string>> IPrompt::OpenFiles(QWidget* parent, const std::u16string& title,
                                                             const std::u16string& filter) {
  auto one = OpenFile(parent, title, filter);
  if (!one) return std::nullopt;
  return std::vector<std::u16string>{*one};
}

std::optional<std::vector<std::u16string>> QtPrompt::OpenFiles(QWidget* parent, const std::u16string& title,
                                                               const std::u16string& filter) {
  const QStringList names =
      RunFileDialog(parent, FileDialogKind::OpenMany, Q(title), FileFilterToQt(filter), QString(), &m_lastFolder);
  // No names gives nullopt, not an empty vector.
  if (names.isEmpty()) return std::nullopt;
  std::vector<std::u16string> paths;
  for (const QString& name : names) paths.push_back(name.toStdU16String());
  return paths;
}

std::optional<std::u16string> QtPrompt::SaveFile(QWidget* parent, const std::u16string& title,
                                                 const std::u16string& filter, const std::u16string& initialPath) {
  return Picked(
      RunFileDialog(parent, FileDialogKind::Save, Q(title), FileFilterToQt(filter), Q(initialPath), &m_lastFolder)
          .value(0));
}

std::optional<std::u16string> QtPrompt::PickFolder(QWidget* parent, const std::u16string& title,
                                                   const std::u16string& initialFolder) {
  // Folders take no filter, so an empty QString is passed in its place.
  return Picked(
      RunFileDialog(parent, FileDialogKind::Folder, Q(title), QString(), Q(initialFolder), &m_lastFolder).value(0));
}

}  // namespace platform::ui

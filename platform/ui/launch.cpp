/*
 * Starts other programs detached from this one, checking each request before handing it to
 * QProcess and turning Qt's success flag into S_OK or E_FAIL. StartSibling runs a program by bare
 * file name from the executable's folder; OpenUrl passes only http and https links to xdg-open,
 * and OpenFolder only absolute paths.
 */
#include "platform/ui/launch.h"

#include <QProcess>
#include <QStringList>

#include "platform/fs/module_path.h"

namespace platform::ui {

namespace {

HRESULT StartDetached(const QString& program, const QStringList& args) {
  return QProcess::startDetached(program, args) ? S_OK : E_FAIL;
}

}  // namespace

// Rejects "", ".", "..", any name with a slash and any with an embedded NUL, so "../x" or "a/b"
// gives E_INVALIDARG.
bool IsBareFileName(const std::u16string& name) {
  return !name.empty() && name != u"." && name != u".." && name.find(u'/') == std::u16string::npos &&
         name.find(u'\0') == std::u16string::npos;
}

HRESULT ProcessLaunch::StartSibling(const std::u16string& program, const std::vector<std::u16string>& args) {
  if (!IsBareFileName(program)) return E_INVALIDARG;
  std::string folder = GetExecutableFolder();
  // With no known folder, nothing is started rather than a name looked up elsewhere.
  if (folder.empty()) return E_FAIL;
  QStringList list;
  for (const std::u16string& a : args) list << QString::fromStdU16String(a);
  return StartDetached(QString::fromStdString(folder) + QString::fromStdU16String(program), list);
}

HRESULT ProcessLaunch::OpenUrl(const std::u16string& url) {
  QString text = QString::fromStdU16String(url);
  if (!text.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) &&
      !text.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive))
    return E_INVALIDARG;
  return StartDetached(QStringLiteral("xdg-open"), {text});
}

HRESULT ProcessLaunch::OpenFolder(const std::u16string& folder) {
  if (folder.empty() || folder[0] != u'/') return E_INVALIDARG;
  return StartDetached(QStringLiteral("xdg-open"), {QString::fromStdU16String(folder)});
}

}  // namespace platform::ui

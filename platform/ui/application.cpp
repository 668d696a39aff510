#include "platform/ui/application.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <QTranslator>

#include "platform/ui/child.h"
#include "platform/ui/looks.h"

namespace platform::ui {

namespace {

bool g_iconThemeSet = false;  // set and read on the user-interface thread

}  // namespace

QLocale ProgramLocale() { return QLocale(QLocale::Chinese, QLocale::China); }

void EnsureIconTheme() {
  if (!g_iconThemeSet) UseIconTheme();
}

void UseIconTheme() {
  g_iconThemeSet = true;
  // Some platforms (offscreen, a bare X server) search only the resources: add the data
  // folders' icon folders, as a desktop's platform theme does.
  QStringList paths = QIcon::themeSearchPaths();
  const QStringList folders = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                                        QStandardPaths::LocateDirectory);
  for (const QString& folder : folders)
    if (!paths.contains(folder)) paths.append(folder);
  QIcon::setThemeSearchPaths(paths);
  const QString fallback = QString::fromLatin1(kFallbackIconTheme);
  QIcon::setFallbackThemeName(fallback);
  const QString desktop = QIcon::themeName();
  if (desktop.isEmpty() || desktop == QLatin1String("hicolor")) QIcon::setThemeName(fallback);
}

QTranslator* InstallQtTranslations(QApplication& application, const QString& folder) {
  const QString path = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
  auto* translator = Child<QTranslator>(static_cast<QObject*>(&application));
  if (!translator->load(ProgramLocale(), QStringLiteral("qtbase"), QStringLiteral("_"), path) ||
      !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return nullptr;
  }
  return translator;
}

void StartApplication(QApplication& application) {
  QLocale::setDefault(ProgramLocale());
  UseIconTheme();
  InstallQtTranslations(application);
  ApplyLook(kDefaultLook);
}

}  // namespace platform::ui

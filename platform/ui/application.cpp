/*
 * Sets up process-wide Qt state for the desktop programs: the default locale, a case-insensitive
 * collation closure, the icon theme's search paths and fallback, Qt's own translations, and the
 * folder QSettings writes to. StartApplication runs these steps in one fixed order and ends with
 * the default look. g_iconThemeSet links UseIconTheme and EnsureIconTheme, so picture lookups in a
 * process that skipped the start-up still set up the theme once.
 */
#include "platform/ui/application.h"

#include <QApplication>
#include <QCollator>
#include <QIcon>
#include <QLibraryInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTranslator>
#include <memory>

#include "platform/fs/roots.h"
#include "platform/fs/user_folders.h"
#include "platform/ui/child.h"
#include "platform/ui/looks.h"

namespace platform::ui {

namespace {

bool g_iconThemeSet = false;  // set and read on the user-interface thread

}  // namespace

QLocale ProgramLocale() { return QLocale(QLocale::Chinese, QLocale::China); }

std::function<int(std::u16string_view, std::u16string_view)> ProgramCollation() {
  // Held by shared_ptr so the returned std::function stays copyable; every copy uses this same
  // collator, which lives until the last copy goes.
  auto collator = std::make_shared<QCollator>(ProgramLocale());
  collator->setCaseSensitivity(Qt::CaseInsensitive);
  return [collator](std::u16string_view a, std::u16string_view b) {
    // The views point at the u16 data without copying it; only the size is converted to qsizetype.
    return collator->compare(QStringView(a.data(), qsizetype(a.size())), QStringView(b.data(), qsizetype(b.size())));
  };
}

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
  // Duplicates are skipped, so a second call does not grow the search path list.
  for (const QString& folder : folders)
    if (!paths.contains(folder)) paths.append(folder);
  QIcon::setThemeSearchPaths(paths);
  const QString fallback = QString::fromLatin1(kFallbackIconTheme);
  QIcon::setFallbackThemeName(fallback);
  const QString desktop = QIcon::themeName();
  // A real desktop theme is kept; an empty name or the bare "hicolor" is replaced by the fallback
  // theme.
  if (desktop.isEmpty() || desktop == QLatin1String("hicolor")) QIcon::setThemeName(fallback);
}

QTranslator* InstallQtTranslations(QApplication& application, const QString& folder) {
  const QString path = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
  // Made as the application's child so the application deletes it; on failure it is deleted here
  // at once.
  auto* translator = Child<QTranslator>(static_cast<QObject*>(&application));
  // Qt tries names built from "qtbase", "_" and the locale's languages, such as qtbase_zh_CN, in
  // `path`.
  if (!translator->load(ProgramLocale(), QStringLiteral("qtbase"), QStringLiteral("_"), path) ||
      !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return nullptr;
  }
  return translator;
}

QString ProgramQtSettingsFolder() {
  QString config;
  // With no machine root, Qt's standard configuration folder is used; with one, the folder goes
  // below the home folder UserHomeFolder reports.
  if (platform::MachineRoot().empty()) {
    config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  } else {
    const std::string home = platform::UserHomeFolder();
    if (!home.empty()) config = QString::fromStdString(home) + QStringLiteral("/.config");
  }
  if (config.isEmpty()) return {};
  return config + QStringLiteral("/Vantyx/") + QCoreApplication::applicationName();
}

void KeepQtSettingsWithTheProgram() {
  const QString folder = ProgramQtSettingsFolder();
  if (folder.isEmpty()) return;
  // Both formats are redirected, so a user-scope QSettings lands in the folder whichever format it
  // uses.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
}

void StartApplication(QApplication& application) {
  KeepQtSettingsWithTheProgram();
  QLocale::setDefault(ProgramLocale());
  UseIconTheme();
  // The result is not checked: missing translations only leave Qt's texts in English.
  InstallQtTranslations(application);
  ApplyLook(kDefaultLook);
}

}  // namespace platform::ui

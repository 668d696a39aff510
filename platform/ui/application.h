// What both desktop programs set once, right after their QApplication exists and before
// their first window: the look of their windows, the icon theme, Qt's own texts in Chinese
// and the Chinese locale for dates.
#pragma once

#include <QLocale>
#include <QString>
#include <functional>
#include <string_view>

class QApplication;
class QTranslator;

namespace platform::ui {

// The icon theme installed with the programs; the desktop's own theme comes first, this one
// answers for the icons it lacks.
inline constexpr char kFallbackIconTheme[] = "breeze";

// The locale of the programs' dates and calendars: their texts are Chinese.
QLocale ProgramLocale();

// Names in the order of the program locale's collation (for Chinese, by pinyin), letter
// case ignored: negative, 0 or positive. Each call makes its own collator, so a sort on any
// thread takes one and uses it alone.
std::function<int(std::u16string_view, std::u16string_view)> ProgramCollation();

// Searches the data folders' icon folders too, and makes `kFallbackIconTheme` the fallback
// theme; when the desktop names no theme of its own (or only the bare "hicolor"), the
// fallback theme becomes the theme.
void UseIconTheme();
// UseIconTheme unless it ran already: the picture lookups call it, so a process that skipped
// the start-up (a test) still finds the theme.
void EnsureIconTheme();

// Installs Qt's own translations (qtbase) for the program locale, from Qt's translations
// folder, on the application: its dialogs and standard buttons then speak Chinese. The
// installed translator (the application owns it), or null when the translations are not
// installed (Qt's texts stay English).
QTranslator* InstallQtTranslations(QApplication& application, const QString& folder = {});

// Qt's own settings (the file dialogs' history and last folder) go to a folder of the
// program's, <configuration folder>/Vantyx/<application name>, below the user's home under
// VANTYX_ROOT when that is set, never into the desktop's shared Qt settings. Follows the
// root of the moment: the file dialogs call it before they are made.
void KeepQtSettingsWithTheProgram();
// Where KeepQtSettingsWithTheProgram puts them now; empty when the home folder is unknown.
QString ProgramQtSettingsFolder();

// All of the above, the program locale as the default locale, and the default look (the
// program applies its saved look once its frame exists).
void StartApplication(QApplication& application);

}  // namespace platform::ui

// Pictures of the desktop programs, from the desktop's freedesktop icon theme (with the
// installed fallback theme behind it, see application.h). One table names the icon of every
// ribbon command that shows a picture and of every picture of the programs' image strips; a
// strip is known by its bitmap resource id, its pictures by index.
//
// The theme may lack an icon or be missing altogether: the lookups then answer a null icon
// and the caller keeps its own picture (or none). Nothing may depend on a picture for
// behaviour.
#pragma once

#include <QIcon>
#include <QString>
#include <vector>

#include "platform/base/types.h"

namespace platform::ui {

enum class Program { Orbeam, Parcelwing };

// Image strips and single pictures of the programs, by resource id.
inline constexpr UINT kStripSms = 380;            // SMS lists and tree
inline constexpr UINT kStripCallLog = 460;        // call-log lists and tree
inline constexpr UINT kStripContactTree = 398;    // contacts tree
inline constexpr UINT kStripContactList = 361;    // contact lists
inline constexpr UINT kStripNavigationTabs = 188; // the navigation bar's tabs
inline constexpr UINT kPictureCaptionSms = 563;   // caption bar, one per pane type
inline constexpr UINT kPictureCaptionContacts = 566;
inline constexpr UINT kPictureCaptionCallLog = 568;
inline constexpr UINT kStripFavoriteTree = 586;   // root and folders of the favourites dialog
inline constexpr UINT kPictureAddFavorite = 583;
inline constexpr UINT kStripSettingPages = 396;   // the settings sheets' page icons
inline constexpr UINT kStripRegisterPages = 358;  // the registration sheets' page icons
inline constexpr UINT kPictureImportWizard = 509; // the CSV wizard's left picture
inline constexpr UINT kPictureExportWizard = 511;
inline constexpr UINT kPictureMain = 112;         // Parcelwing's about and add-computer picture
inline constexpr UINT kPictureProgram = 128;      // the program's icon (Orbeam's about box)
inline constexpr UINT kPictureAddComputer = 646;  // Orbeam's add-computer icon
inline constexpr UINT kStripUserPictures = 103;   // Parcelwing's side-bar tree pictures

struct IconName {
  Program program;
  UINT resource;  // a command id, or a strip's (picture's) resource id
  int index;      // -1 for a command; a picture's index in its strip (0 for a single one)
  const char* name;
};

// The table itself (for the tests that check it against the layouts and the theme).
const std::vector<IconName>& IconTable();

// The icon name of a command or of a strip picture; empty when the table names none.
QString CommandIconName(Program program, UINT command);
QString PictureIconName(Program program, UINT resource, int index = 0);

// The theme's icon; null when the table names none or the theme has no such icon.
QIcon CommandIcon(Program program, UINT command);
QIcon PictureIcon(Program program, UINT resource, int index = 0);
// The theme's picture, or `fallback` (the program's own) where it has none.
QIcon PictureIconOr(Program program, UINT resource, int index, const QIcon& fallback);

// A strip's pictures: the theme's icon where the table names one the theme has, otherwise
// the painted one of the same index. As many pictures as `painted` holds.
std::vector<QIcon> ThemedStrip(Program program, UINT resource, std::vector<QIcon> painted);

}  // namespace platform::ui

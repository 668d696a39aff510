// The programs' picture table: every ribbon button and every strip picture the programs
// show is named, the names resolve when the icon theme is installed, and without a theme
// the lookups answer null icons and the painted pictures stay.
#include "platform/ui/icons.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QTemporaryDir>

#include "platform/ui/application.h"
#include "platform/ui/ribbon_bar.h"

using namespace platform::ui;

namespace {

struct LayoutCase {
  const char* path;
  Program program;
};

const LayoutCase kLayouts[] = {{":/ribbons/orbeam.309.xml", Program::Orbeam},
                               {":/ribbons/parcelwing.307.xml", Program::Parcelwing}};

// Buttons that show their text alone: the day pickers' "...".
bool TextOnly(UINT id) { return id == 32910 || id == 32887; }

RibbonLayout ReadLayout(const char* path) {
  QFile file(QString::fromLatin1(path));
  RibbonLayout layout;
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
  EXPECT_TRUE(ParseRibbon(file.readAll(), &layout)) << path;
  return layout;
}

TEST(IconsTest, EveryRibbonButtonOfACategoryIsNamedAndTheTabRowsAreNot) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.path);
    const RibbonLayout layout = ReadLayout(c.path);
    size_t buttons = 0;
    for (const RibbonCategory& category : layout.categories)
      for (const RibbonPanel& panel : category.panels)
        for (const RibbonElement& element : panel.elements) {
          if (element.kind != RibbonKind::Button) continue;
          SCOPED_TRACE(element.id);
          ++buttons;
          EXPECT_EQ(CommandIconName(c.program, element.id).isEmpty(), TextOnly(element.id));
        }
    EXPECT_GT(buttons, 0u);
    for (const RibbonElement& element : layout.tabRow) EXPECT_TRUE(CommandIconName(c.program, element.id).isEmpty());
    // Every command of the application menu shows a picture.
    if (layout.application) {
      for (const MenuItem& item : layout.application->items) {
        if (item.id) {
          EXPECT_FALSE(CommandIconName(c.program, item.id).isEmpty()) << item.id;
        }
      }
    }
  }
  // Parcelwing's 关于 sits on its tab row and it has no application button; Orbeam's layout
  // has the button and no tab row.
  EXPECT_EQ(ReadLayout(kLayouts[1].path).tabRow.size(), 1u);
  EXPECT_FALSE(ReadLayout(kLayouts[1].path).application);
  EXPECT_TRUE(ReadLayout(kLayouts[0].path).tabRow.empty());
  EXPECT_TRUE(ReadLayout(kLayouts[0].path).application);
}

TEST(IconsTest, EveryStripPictureTheProgramsShowIsNamed) {
  struct Strip {
    Program program;
    UINT resource;
    std::vector<int> indexes;
  };
  const Strip strips[] = {
      {Program::Orbeam, kStripSms, {0, 1, 2, 3, 4, 5, 6}},
      {Program::Orbeam, kStripCallLog, {0, 1, 2, 3, 4, 5, 6, 7}},
      {Program::Orbeam, kStripContactTree, {0, 1, 2, 3, 4, 5}},
      {Program::Orbeam, kStripContactList, {0}},
      {Program::Orbeam, kStripNavigationTabs, {0, 4, 6}},
      {Program::Orbeam, kPictureCaptionSms, {0}},
      {Program::Orbeam, kPictureCaptionContacts, {0}},
      {Program::Orbeam, kPictureCaptionCallLog, {0}},
      {Program::Orbeam, kStripFavoriteTree, {0, 1}},
      {Program::Orbeam, kPictureAddFavorite, {0}},
      {Program::Orbeam, kStripSettingPages, {0, 1, 2}},
      {Program::Orbeam, kStripRegisterPages, {0}},
      {Program::Orbeam, kPictureImportWizard, {0}},
      {Program::Orbeam, kPictureExportWizard, {0}},
      {Program::Orbeam, kPictureProgram, {0}},
      {Program::Orbeam, kPictureAddComputer, {0}},
      {Program::Parcelwing, kStripSettingPages, {0, 1, 2}},
      {Program::Parcelwing, kStripRegisterPages, {0}},
      {Program::Parcelwing, kPictureMain, {0}},
      {Program::Parcelwing, kStripUserPictures, {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const Strip& strip : strips)
    for (int index : strip.indexes) {
      SCOPED_TRACE(testing::Message() << strip.resource << "/" << index);
      EXPECT_FALSE(PictureIconName(strip.program, strip.resource, index).isEmpty());
    }
  // The blinking phase's blank picture stays blank; a command is not a picture.
  EXPECT_TRUE(PictureIconName(Program::Parcelwing, kStripUserPictures, 10).isEmpty());
  EXPECT_TRUE(PictureIconName(Program::Orbeam, 32877, -1).isEmpty());
  EXPECT_FALSE(CommandIconName(Program::Orbeam, 32877).isEmpty());
  EXPECT_TRUE(CommandIconName(Program::Parcelwing, 32877).isEmpty());
}

// The installed fallback theme, where the machine has it.
bool FallbackThemeInstalled() {
  for (const QString& folder : QIcon::themeSearchPaths())
    if (QFileInfo::exists(folder + QLatin1Char('/') + QLatin1String(kFallbackIconTheme) + QStringLiteral("/index.theme")))
      return true;
  return false;
}

TEST(IconsTest, EveryNameResolvesWhenTheThemeIsInstalled) {
  UseIconTheme();
  if (!FallbackThemeInstalled()) GTEST_SKIP() << "the icon theme " << kFallbackIconTheme << " is not installed";
  for (const IconName& entry : IconTable()) {
    SCOPED_TRACE(entry.name);
    EXPECT_TRUE(QIcon::hasThemeIcon(QString::fromLatin1(entry.name)));
    const QIcon icon = entry.index < 0 ? CommandIcon(entry.program, entry.resource)
                                       : PictureIcon(entry.program, entry.resource, entry.index);
    ASSERT_FALSE(icon.isNull());
    EXPECT_FALSE(icon.pixmap(16, 16).isNull());
  }
}

TEST(IconsTest, WithoutAThemeThePaintedPicturesStay) {
  UseIconTheme();  // what a lookup would set up is set up now, and then taken away
  const QStringList paths = QIcon::themeSearchPaths();
  QTemporaryDir empty;
  ASSERT_TRUE(empty.isValid());
  QIcon::setThemeSearchPaths({empty.path()});
  EXPECT_TRUE(CommandIcon(Program::Orbeam, 32877).isNull());
  EXPECT_TRUE(PictureIcon(Program::Orbeam, kStripSms, 1).isNull());
  QPixmap painted(16, 16);
  painted.fill(Qt::red);
  const std::vector<QIcon> strip = ThemedStrip(Program::Orbeam, kStripSms, {QIcon(painted), QIcon(painted)});
  ASSERT_EQ(strip.size(), 2u);
  for (const QIcon& icon : strip) EXPECT_EQ(icon.pixmap(16, 16).toImage().pixel(8, 8), QColor(Qt::red).rgb());
  QIcon::setThemeSearchPaths(paths);
}

}  // namespace

// Links in every look: the palette's link colours against the panes and lists, and a link
// label that follows a look applied after it was made.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <QApplication>
#include <QImage>
#include <QTest>

#include "platform/ui/link_label.h"
#include "platform/ui/looks.h"
#include "tests/platform/ui/support/screenshot.h"

using namespace platform::ui;

namespace {

// Relative luminance and contrast ratio as the web's accessibility guidelines define them.
double Luminance(const QColor& colour) {
  auto channel = [](int value) {
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) + 0.0722 * channel(colour.blue());
}

double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(LinkColoursTest, TheFormulaMatchesKnownPairs) {
  EXPECT_NEAR(Contrast(Qt::black, Qt::white), 21.0, 1e-9);
  EXPECT_NEAR(Contrast(QColor(0x777777), Qt::white), 4.48, 0.01);
  EXPECT_NEAR(Contrast(Qt::blue, QColor(0x3c3f44)), 1.2, 0.1);  // the unreadable case
}

TEST(LinkColoursTest, LinksReadAtFourAndAHalfToOneOnEveryPane) {
  for (UINT look = kFirstLook; look <= kLastLook; ++look) {
    const QPalette palette = LookPalette(look);
    for (QPalette::ColorRole link : {QPalette::Link, QPalette::LinkVisited}) {
      for (QPalette::ColorRole pane : {QPalette::Window, QPalette::Base}) {
        const double ratio = Contrast(palette.color(QPalette::Active, link), palette.color(pane));
        EXPECT_GE(ratio, 4.5) << "look " << look << " link role " << int(link) << " pane role " << int(pane);
        EXPECT_EQ(palette.color(QPalette::Inactive, link), palette.color(QPalette::Active, link));
      }
    }
  }
}

bool HasPixel(const QImage& image, const QColor& colour) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y).rgb() == colour.rgb()) return true;
  return false;
}

// Made under the light look, then the dark look applied: the link is drawn in the dark look's
// link colour (its underline carries the exact colour), not in the light look's blue.
TEST(LinkLabelTest, TheLinkFollowsTheLookAppliedAfterIt) {
  ApplyLook(kDefaultLook);
  LinkLabel label;
  label.SetLink(QStringLiteral("https://example.test/a?b=1&c=2"), QStringLiteral("忘记密码"));
  label.setAutoFillBackground(true);
  label.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
  const QColor light = LookPalette(kDefaultLook).color(QPalette::Link);
  EXPECT_EQ(label.LinkColour(), light);
  EXPECT_TRUE(HasPixel(label.grab().toImage(), light));
  std::string why;
  EXPECT_TRUE(testing_support::SaveScreenshot(&label, "link_label_light", &why)) << why;

  ApplyLook(216);
  QCoreApplication::processEvents();  // the look reaches the widgets through the event loop
  const QColor dark = LookPalette(216).color(QPalette::Link);
  EXPECT_EQ(label.LinkColour(), dark);
  const QImage shown = label.grab().toImage();
  EXPECT_TRUE(HasPixel(shown, dark));
  EXPECT_FALSE(HasPixel(shown, light));
  EXPECT_GE(Contrast(dark, label.palette().color(QPalette::Window)), 4.5);
  EXPECT_TRUE(testing_support::SaveScreenshot(&label, "link_label_dark", &why)) << why;

  // The address keeps its characters: the text is escaped, not pasted into the markup.
  EXPECT_TRUE(label.text().contains(QStringLiteral("a?b=1&amp;c=2")));
  // A disabled link is greyed as the look greys it.
  label.setEnabled(false);
  EXPECT_EQ(label.LinkColour(), label.palette().color(QPalette::Disabled, QPalette::Link));
  EXPECT_NE(label.LinkColour(), dark);
  EXPECT_TRUE(label.text().contains(label.LinkColour().name()));
  ApplyLook(kDefaultLook);
}

}  // namespace

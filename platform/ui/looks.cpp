#include "platform/ui/looks.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "platform/ui/application.h"
#include "platform/ui/look_style.h"

namespace platform::ui {

namespace {

struct LookColours {
  UINT id;
  QRgb window;     // frames, bars and panes
  QRgb base;       // lists, trees and edits
  QRgb highlight;  // the selection
  bool dark;       // light text on dark panes
};

constexpr LookColours kLooks[] = {
    {205, 0xd4d0c8, 0xffffff, 0x0a246a, false}, {206, 0xf0ede6, 0xffffff, 0x316ac5, false},
    {207, 0xece9d8, 0xffffff, 0x316ac5, false}, {208, 0xdde6f4, 0xffffff, 0x3169c6, false},
    {209, 0xe9ecee, 0xffffff, 0x3399ff, false}, {210, 0xcfd6e5, 0xffffff, 0x3399ff, false},
    {211, 0xdfe9f5, 0xffffff, 0x3d7bc7, false}, {212, 0xe4e4e4, 0xffffff, 0x5a5a5a, false},
    {213, 0xe8ecf1, 0xffffff, 0x6c8ab0, false}, {214, 0xdfeeee, 0xffffff, 0x3a8f8f, false},
    {215, 0xdbe7f5, 0xffffff, 0x3d7bc7, false}, {216, 0x3c3f44, 0x2a2c30, 0x5f8fd0, true},
    {217, 0xe5e8ec, 0xffffff, 0x6a7c93, false}, {218, 0xd9eef2, 0xffffff, 0x2f8ea3, false},
    {219, 0xeef2f8, 0xffffff, 0x3399ff, false},
};

UINT g_appliedLook = 0;  // set and read on the user-interface thread

// What is aimed at, a little above the bounds, so that the shades a style derives from the
// palette (a button's gradient) keep to them.
constexpr double kAimedMargin = 0.1;
constexpr double kAimedTextContrast = kTextContrast + kAimedMargin;
constexpr double kAimedDisabledContrast = kDisabledTextContrast + 0.3;
constexpr double kAimedFocusContrast = kFocusContrast + 0.3;

double Luminance(const QColor& colour) {
  const auto channel = [](int value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) + 0.0722 * channel(colour.blue());
}

// `from` with `share` (0 to 1) of `to` mixed in.
QColor Mixed(const QColor& from, const QColor& to, double share) {
  const auto mix = [share](int a, int b) { return int(std::lround(a + (b - a) * share)); };
  return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()), mix(from.blue(), to.blue()));
}

double LeastContrast(const QColor& text, std::initializer_list<QColor> behind) {
  double least = 21.0;
  for (const QColor& colour : behind) least = std::min(least, ContrastRatio(text, colour));
  return least;
}

// `colour` mixed with `towards` by the least share, in steps of 1/50, that reads at `ratio` on
// every colour `behind`; `towards` itself when none does.
QColor MixedUntilReadable(const QColor& colour, const QColor& towards, std::initializer_list<QColor> behind,
                          double ratio) {
  for (int step = 0; step <= 50; ++step) {
    const QColor mixed = Mixed(colour, towards, step / 50.0);
    if (LeastContrast(mixed, behind) >= ratio) return mixed;
  }
  return towards;
}

const LookColours& Colours(UINT look) {
  for (const LookColours& colours : kLooks)
    if (colours.id == look) return colours;
  return Colours(kDefaultLook);
}

// True when a theme of that name lies in one of the icon search folders.
bool HasIconTheme(const QString& name) {
  for (const QString& folder : QIcon::themeSearchPaths())
    if (QDir(folder).exists(name + QStringLiteral("/index.theme"))) return true;
  return false;
}

// The kit's icon theme has a dark twin with light lines: a dark look takes it (and its
// light one the light looks), so the icons read on the panes. A theme the desktop chose
// stays; only the fallback behind it follows.
void FollowIconTheme(bool dark) {
  EnsureIconTheme();
  const QString light = QString::fromLatin1(kFallbackIconTheme);
  const QString twin = light + QStringLiteral("-dark");
  if (!HasIconTheme(twin)) return;
  const QString wanted = dark ? twin : light;
  const QString theme = QIcon::themeName();
  if (theme == light || theme == twin) QIcon::setThemeName(wanted);
  QIcon::setFallbackThemeName(wanted);
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableColour(const QColor& wanted, const QPalette& palette, double ratio) {
  return MixedUntilReadable(wanted, palette.color(QPalette::Active, QPalette::WindowText),
                            {palette.color(QPalette::Window), palette.color(QPalette::AlternateBase),
                             palette.color(QPalette::Base)},
                            ratio + kAimedMargin);
}

QColor FocusColour(const QPalette& palette) {
  const QColor pane = palette.color(QPalette::Window), button = palette.color(QPalette::Button);
  // Fusion draws a button's face from the button colour, lighter by up to a quarter on a dark
  // look, a shade darker at its foot.
  return MixedUntilReadable(palette.color(QPalette::Active, QPalette::Highlight),
                            palette.color(QPalette::Active, QPalette::WindowText),
                            {pane, button, button.lighter(125), button.darker(110), palette.color(QPalette::Base)},
                            kAimedFocusContrast);
}

QColor GreyedTextColour(const QColor& text, const QColor& pane) {
  return MixedUntilReadable(pane, text, {pane, pane.lighter(106), pane.darker(106)}, kAimedDisabledContrast);
}

QPalette LookPalette(UINT look) {
  const LookColours& c = Colours(look);
  const QColor text = c.dark ? QColor(0xf0f0f0) : QColor(0x1e1e1e);
  const QColor pane(c.window), base(c.base);
  QPalette palette(pane);
  palette.setColor(QPalette::Window, pane);
  palette.setColor(QPalette::Button, pane);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::AlternateBase, pane);
  // The selection is darkened as far as white text on it needs.
  palette.setColor(QPalette::Highlight, MixedUntilReadable(QColor(c.highlight), Qt::black, {Qt::white},
                                                           kAimedTextContrast));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Mid, pane.darker(115));
  // Links read at 4.5:1 or better on the panes and the lists of every look: a dark blue and
  // purple on the light looks, a light blue and lilac on the dark one.
  SetEnabledColour(palette, QPalette::Link, c.dark ? QColor(0x8ab4f8) : QColor(0x0645ad));
  SetEnabledColour(palette, QPalette::LinkVisited, c.dark ? QColor(0xd7aefb) : QColor(0x6a1b9a));
  // Text is set for the active and inactive groups; a disabled control's text is greyed (the
  // lists of every look are lighter than their panes when light, darker when dark).
  const QColor greyed = GreyedTextColour(text, pane);
  for (QPalette::ColorRole role : {QPalette::Link, QPalette::LinkVisited}) palette.setColor(QPalette::Disabled, role, greyed);
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
    SetEnabledColour(palette, role, text);
    palette.setColor(QPalette::Disabled, role, greyed);
  }
  // An empty edit's hint is a text too: as faint as it may be and still read at 4.5:1.
  palette.setColor(QPalette::PlaceholderText, MixedUntilReadable(base, text, {base, pane}, kAimedTextContrast));
  return palette;
}

void SetEnabledColour(QPalette& palette, QPalette::ColorRole role, const QColor& colour) {
  palette.setColor(QPalette::Active, role, colour);
  palette.setColor(QPalette::Inactive, role, colour);
}

void ApplyLook(UINT look) {
  QApplication::setStyle(new LookStyle);  // the application owns its style
  QApplication::setPalette(LookPalette(look));
  FollowIconTheme(Colours(look).dark);
  g_appliedLook = look;
}

UINT AppliedLook() { return g_appliedLook; }

}  // namespace platform::ui

/*
 * Checks a widget before it writes the widget's picture. It applies the default look when none is
 * set, flushes pending layouts and refuses texts of low contrast. It then grabs the widget,
 * refuses a grab of a single colour and writes a PNG into the screenshot folder. Each refusal
 * returns false through one helper, which stores the reason in `why` when `why` is given.
 */
#include "tests/platform/ui/support/screenshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include "platform/ui/looks.h"
#include "tests/platform/ui/support/contrast.h"

namespace testing_support {

std::string ScreenshotFolder() { return VANTYX_SCREENSHOT_DIR; }

bool SaveScreenshot(QWidget* widget, const std::string& name, std::string* why) {
  auto fail = [&](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  if (!widget) return fail("no widget");
  // When AppliedLook answers zero, the default look is applied here and stays applied for every
  // later test in the process.
  if (platform::ui::AppliedLook() == 0) {
    platform::ui::ApplyLook(platform::ui::kDefaultLook);
    QCoreApplication::sendPostedEvents();  // the look reaches the widgets made before it
  }
  // Layouts the widgets asked for are done before the picture, as before a screen's paint.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  // What the picture shows reads: every text at 4.5:1, a disabled control's at 3:1.
  std::string low;
  for (const std::string& line : LowContrastTexts(*widget)) low += "\n  " + line;
  if (!low.empty()) return fail("texts of " + name + " that do not read:" + low);
  // In ARGB32 each scan line is a plain array of QRgb, which the loop below reads directly.
  QImage image = widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  if (image.isNull() || image.width() == 0 || image.height() == 0) return fail("empty picture");
  const QRgb first = image.pixel(0, 0);
  bool oneColour = true;
  // The outer condition ends the scan at the first pixel that differs from the top-left one.
  for (int y = 0; y < image.height() && oneColour; ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (line[x] != first) {
        oneColour = false;
        break;
      }
    }
  }
  if (oneColour) return fail("the picture of " + name + " is one colour");
  QString folder = QString::fromStdString(ScreenshotFolder());
  if (!QDir().mkpath(folder)) return fail("cannot create " + folder.toStdString());
  QString path = folder + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".png");
  if (!image.save(path, "PNG")) return fail("cannot write " + path.toStdString());
  return true;
}

}  // namespace testing_support

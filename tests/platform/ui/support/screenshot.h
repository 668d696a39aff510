// Screenshots of widgets under test: <build folder>/screenshots/<name>.png.
#pragma once

#include <string>

class QWidget;

namespace testing_support {

// Renders the widget and writes the picture. False (with the reason in *why) when the
// picture is one colour (nothing was drawn) or cannot be written.
bool SaveScreenshot(QWidget* widget, const std::string& name, std::string* why = nullptr);

// The folder screenshots are written to.
std::string ScreenshotFolder();

}  // namespace testing_support

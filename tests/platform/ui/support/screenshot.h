// Screenshots of widgets under test: <build folder>/screenshots/<name>.png.
#pragma once

#include <string>

class QWidget;

namespace testing_support {

// Renders the widget in the programs' look and writes the picture: the look the test set,
// or the programs' default look when it set none (it stays for the rest of the process, as
// in the programs). False (with the reason in *why) when the picture is one colour (nothing
// was drawn), when a text it shows does not read (LowContrastTexts, contrast.h) or when it
// cannot be written.
bool SaveScreenshot(QWidget* widget, const std::string& name, std::string* why = nullptr);

// The folder screenshots are written to.
std::string ScreenshotFolder();

}  // namespace testing_support

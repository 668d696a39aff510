// Widths from the font's metrics: a label given LabelWidthFor(text) is as wide as Qt's own
// layout wants it for that text, whatever its frame, margin, indent and alignment.
#include "platform/ui/text_fit.h"

#include <gtest/gtest.h>

#include <QLabel>

using namespace platform::ui;

namespace {

struct LabelCase {
  const char* name;
  int frameStyle;
  Qt::Alignment alignment;
  int margin;
  int indent;
};

TEST(TextFitTest, ALabelGetsTheWidthItsTextNeeds) {
  const LabelCase cases[] = {
      {"plain", QFrame::NoFrame, Qt::AlignLeft, 0, -1},
      {"sunken, centred", QFrame::Panel | QFrame::Sunken, Qt::AlignHCenter, 0, -1},
      {"sunken, left: the frame's indent", QFrame::Panel | QFrame::Sunken, Qt::AlignLeft, 0, -1},
      {"box, right, margin", QFrame::Box, Qt::AlignRight, 3, -1},
      {"own indent", QFrame::NoFrame, Qt::AlignLeft, 0, 9},
  };
  const QString texts[] = {QStringLiteral("接收已经开始了，请耐心..."), QStringLiteral("0 / 12")};
  for (const LabelCase& c : cases) {
    for (const QString& text : texts) {
      SCOPED_TRACE(testing::Message() << c.name << ": " << text.toStdString());
      QLabel label;
      label.setTextFormat(Qt::PlainText);
      label.setFrameStyle(c.frameStyle);
      label.setAlignment(c.alignment | Qt::AlignVCenter);
      label.setMargin(c.margin);
      label.setIndent(c.indent);
      const int width = LabelWidthFor(label, text);
      label.setText(text);
      EXPECT_EQ(width, label.sizeHint().width());
    }
  }
}

}  // namespace

/*
 * Finds the texts a widget tree shows and the colours they are drawn in, then measures their
 * contrast. ShownTexts walks the visible non-window widgets, and a Collector turns each known
 * widget kind into ShownText records of place, text, ink and paper, read from palettes, item data
 * roles or calendar formats. Luminance and Contrast use the sRGB relative-luminance and
 * contrast-ratio formulas. LowContrastTexts reports records below 4.5:1, or 3:1 when disabled.
 * DrawnContrast, PixelsStandingOut and StrongestChange measure rendered images instead of
 * palettes.
 */
#include "tests/platform/ui/support/contrast.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QGroupBox>
#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTextCharFormat>
#include <QToolButton>
#include <algorithm>
#include <cmath>

namespace testing_support {

namespace {

// The most rows of a list whose own colours are looked at.
constexpr int kRowsLooked = 50;

// Only disabled widgets read the Disabled group; every enabled widget, even in an inactive window,
// is measured with Active colours.
QPalette::ColorGroup GroupOf(const QWidget& widget) {
  return widget.isEnabled() ? QPalette::Active : QPalette::Disabled;
}

// Labels a record by class name, then "#objectName" if one is set, then the part, e.g.
// "QTabBar#tabs tab 2".
QString Where(const QWidget& widget, const QString& part) {
  QString where = QString::fromLatin1(widget.metaObject()->className());
  if (!widget.objectName().isEmpty()) where += QLatin1Char('#') + widget.objectName();
  return part.isEmpty() ? where : where + QLatin1Char(' ') + part;
}

// The colour behind a widget that paints no background of its own: the nearest one (itself
// included) that fills its background, or the window's.
QColor PaperOf(const QWidget& widget) {
  // The colour group follows the starting widget's enabled state even when the colour comes from
  // an ancestor's palette and role.
  for (const QWidget* w = &widget; w; w = w->parentWidget()) {
    if (w->autoFillBackground() || w->isWindow()) return w->palette().color(GroupOf(widget), w->backgroundRole());
  }
  return widget.palette().color(GroupOf(widget), QPalette::Window);
}

// Gathers ShownText records while Visit is called once per widget. Take moves the list out, so it
// is meant to be called once, at the end.
class Collector {
 public:
  void Add(const QWidget& widget, const QString& part, const QString& text, const QColor& ink, const QColor& paper) {
    // Text that is blank after trimming has nothing to judge and is dropped, e.g. an empty label.
    if (text.trimmed().isEmpty()) return;
    m_texts.push_back({Where(widget, part), text, ink, paper, !widget.isEnabled()});
  }
  // Takes the paper either as a ready colour, such as one from PaperOf, or as a palette role of
  // the widget itself.
  void Role(const QWidget& widget, const QString& part, const QString& text, QPalette::ColorRole ink,
            const QColor& paper) {
    Add(widget, part, text, widget.palette().color(GroupOf(widget), ink), paper);
  }
  void Role(const QWidget& widget, const QString& part, const QString& text, QPalette::ColorRole ink,
            QPalette::ColorRole paper) {
    Add(widget, part, text, widget.palette().color(GroupOf(widget), ink),
        widget.palette().color(GroupOf(widget), paper));
  }

  void Visit(const QWidget& widget);
  std::vector<ShownText> Take() { return std::move(m_texts); }

 private:
  void Calendar(const QCalendarWidget& calendar);
  void Items(const QAbstractItemView& view);

  std::vector<ShownText> m_texts;
};

// For each weekday it records a "day name" against AlternateBase, only while the header is shown,
// and a sample date "1" against Base. The ink is the weekday's own foreground when set, otherwise
// palette Text. Then every date with its own foreground or background format adds a record.
void Collector::Calendar(const QCalendarWidget& calendar) {
  const QPalette& palette = calendar.palette();
  const QPalette::ColorGroup group = GroupOf(calendar);
  const QLocale locale = calendar.locale();
  // Qt::Monday is 1 and Qt::Sunday 7, the same numbering locale.dayName takes, so the loop covers
  // seven days.
  for (int day = Qt::Monday; day <= Qt::Sunday; ++day) {
    const QTextCharFormat format = calendar.weekdayTextFormat(Qt::DayOfWeek(day));
    const QColor ink = format.hasProperty(QTextFormat::ForegroundBrush) ? format.foreground().color()
                                                                        : palette.color(group, QPalette::Text);
    const QString name = locale.dayName(day, QLocale::ShortFormat);
    if (calendar.horizontalHeaderFormat() != QCalendarWidget::NoHorizontalHeader)
      Add(calendar, QStringLiteral("day name"), name, ink, palette.color(group, QPalette::AlternateBase));
    Add(calendar, QStringLiteral("date on ") + name, QStringLiteral("1"), ink, palette.color(group, QPalette::Base));
  }
  const QMap<QDate, QTextCharFormat> dates = calendar.dateTextFormat();
  for (auto it = dates.begin(); it != dates.end(); ++it) {
    const QTextCharFormat& format = it.value();
    // A date format setting neither brush is drawn like any other date, so it is skipped.
    if (!format.hasProperty(QTextFormat::ForegroundBrush) && !format.hasProperty(QTextFormat::BackgroundBrush))
      continue;
    const QColor ink = format.hasProperty(QTextFormat::ForegroundBrush) ? format.foreground().color()
                                                                        : palette.color(group, QPalette::Text);
    const QColor paper = format.hasProperty(QTextFormat::BackgroundBrush) ? format.background().color()
                                                                          : palette.color(group, QPalette::Base);
    Add(calendar, QStringLiteral("date ") + it.key().toString(Qt::ISODate), QString::number(it.key().day()), ink,
        paper);
  }
}

// Looks only at top-level rows under the root index, so children of tree items are not visited.
// Every column is read.
void Collector::Items(const QAbstractItemView& view) {
  const QAbstractItemModel* model = view.model();
  if (!model) return;
  const QPalette::ColorGroup group = GroupOf(view);
  const QColor base = view.palette().color(group, QPalette::Base);
  const QColor text = view.palette().color(group, QPalette::Text);
  // At most kRowsLooked rows are read, e.g. a model with 120 rows yields 50.
  const int rows = std::min(model->rowCount(view.rootIndex()), kRowsLooked);
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < model->columnCount(view.rootIndex()); ++column) {
      const QModelIndex index = model->index(row, column, view.rootIndex());
      const QString shown = index.data(Qt::DisplayRole).toString();
      const QVariant foreground = index.data(Qt::ForegroundRole);
      const QVariant background = index.data(Qt::BackgroundRole);
      // An unset role gives an invalid QVariant that can't convert to a brush, so the palette's
      // Text and Base apply. Selection then overrides both with HighlightedText on Highlight.
      QColor ink = foreground.canConvert<QBrush>() ? foreground.value<QBrush>().color() : text;
      QColor paper = background.canConvert<QBrush>() ? background.value<QBrush>().color() : base;
      if (view.selectionModel() && view.selectionModel()->isSelected(index)) {
        ink = view.palette().color(group, QPalette::HighlightedText);
        paper = view.palette().color(group, QPalette::Highlight);
      }
      Add(view, QStringLiteral("item %1,%2").arg(row).arg(column), shown, ink, paper);
    }
  }
}

void Collector::Visit(const QWidget& widget) {
  // The calendar check sits outside the else-if chain. QCalendarWidget matches none of the chain's
  // types, so it is still handled once; its child widgets are visited on their own.
  if (const auto* calendar = qobject_cast<const QCalendarWidget*>(&widget)) Calendar(*calendar);
  if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
    // A label's ink comes from its foregroundRole, which need not be WindowText.
    Role(*label, {}, label->text(), label->foregroundRole(), PaperOf(*label));
  } else if (const auto* tool = qobject_cast<const QToolButton*>(&widget)) {
    // Icon-only tool buttons show no text. Auto-raised ones sit on the Window colour, others on
    // Button.
    if (tool->toolButtonStyle() != Qt::ToolButtonIconOnly)
      Role(*tool, {}, tool->text(), QPalette::ButtonText,
           tool->autoRaise() ? tool->palette().color(GroupOf(*tool), QPalette::Window)
                             : tool->palette().color(GroupOf(*tool), QPalette::Button));
  } else if (const auto* push = qobject_cast<const QPushButton*>(&widget)) {
    Role(*push, {}, push->text(), QPalette::ButtonText, QPalette::Button);
  } else if (qobject_cast<const QCheckBox*>(&widget) || qobject_cast<const QRadioButton*>(&widget)) {
    // The static_cast holds because both QCheckBox and QRadioButton derive from QAbstractButton.
    const auto& button = static_cast<const QAbstractButton&>(widget);
    Role(button, {}, button.text(), QPalette::WindowText, PaperOf(button));
  } else if (const auto* combo = qobject_cast<const QComboBox*>(&widget)) {
    if (combo->isEditable()) Role(*combo, {}, combo->currentText(), QPalette::Text, QPalette::Base);
    else Role(*combo, {}, combo->currentText(), QPalette::ButtonText, QPalette::Button);
  } else if (const auto* edit = qobject_cast<const QLineEdit*>(&widget)) {
    // A line edit inside a combo box is skipped because the combo's currentText record already
    // covers it.
    if (!qobject_cast<const QComboBox*>(edit->parentWidget())) {
      // An empty edit shows its placeholder instead, judged in PlaceholderText ink.
      if (!edit->text().isEmpty()) Role(*edit, {}, edit->text(), QPalette::Text, QPalette::Base);
      else
        Role(*edit, QStringLiteral("placeholder"), edit->placeholderText(), QPalette::PlaceholderText, QPalette::Base);
    }
  } else if (const auto* tabs = qobject_cast<const QTabBar*>(&widget)) {
    for (int i = 0; i < tabs->count(); ++i)
      Role(*tabs, QStringLiteral("tab %1").arg(i), tabs->tabText(i), QPalette::WindowText, PaperOf(*tabs));
  } else if (const auto* dock = qobject_cast<const QDockWidget*>(&widget)) {
    Role(*dock, QStringLiteral("title"), dock->windowTitle(), QPalette::WindowText, PaperOf(*dock));
  } else if (const auto* box = qobject_cast<const QGroupBox*>(&widget)) {
    Role(*box, QStringLiteral("title"), box->title(), QPalette::WindowText, PaperOf(*box));
  } else if (const auto* header = qobject_cast<const QHeaderView*>(&widget)) {
    if (const QAbstractItemModel* model = header->model()) {
      // A horizontal header has one section per model column, a vertical one per row. The full
      // count is used, not capped at kRowsLooked.
      const int sections = header->orientation() == Qt::Horizontal ? model->columnCount() : model->rowCount();
      for (int i = 0; i < sections; ++i)
        Role(*header, QStringLiteral("section %1").arg(i), model->headerData(i, header->orientation()).toString(),
             QPalette::ButtonText, QPalette::Button);
    }
  } else if (const auto* view = qobject_cast<const QAbstractItemView*>(&widget)) {
    Items(*view);
  } else if (const auto* bar = qobject_cast<const QProgressBar*>(&widget)) {
    if (bar->isTextVisible()) Role(*bar, {}, bar->text(), QPalette::Text, PaperOf(*bar));
  }
}

}  // namespace

// Each channel is linearised from its 0-255 value. For 128, c is about 0.502, giving
// ((0.502+0.055)/1.055)^2.4, about 0.216. The weights sum to 1, so white is 1 and black is 0.
double Luminance(const QColor& colour) {
  const auto channel = [](int value) {
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) + 0.0722 * channel(colour.blue());
}

// Gives the lighter luminance plus 0.05 over the darker plus 0.05, so it runs from 1 for equal
// colours to 21 for black on white (1.05/0.05). The argument order does not matter.
double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Depth-first with an explicit stack. The root is always visited even if hidden. A descendant not
// visible relative to the root is skipped together with its subtree, since its children are never
// pushed.
std::vector<ShownText> ShownTexts(const QWidget& root) {
  Collector collector;
  std::vector<const QWidget*> pending = {&root};
  while (!pending.empty()) {
    const QWidget* widget = pending.back();
    pending.pop_back();
    if (widget != &root && !widget->isVisibleTo(&root)) continue;
    collector.Visit(*widget);
    // Child windows such as dialogs and popups are left out as separate trees. Popping from the
    // back visits later children first, so records follow that order.
    for (const QWidget* child : widget->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      if (!child->isWindow()) pending.push_back(child);
  }
  return collector.Take();
}

// Takes the most frequent colour in the area as the background and returns the strongest contrast
// of any colour there against it. An area outside the image, or of one colour, gives 1.0. A tie
// for most frequent is settled by hash iteration order.
double DrawnContrast(const QImage& image, const QRect& area) {
  const QRect inside = area & image.rect();
  if (inside.isEmpty()) return 1.0;
  QHash<QRgb, int> counts;
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
  QRgb behind = 0;
  int most = 0;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    if (it.value() > most) most = it.value(), behind = it.key();
  }
  double strongest = 1.0;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    strongest = std::max(strongest, Contrast(QColor(it.key()), QColor(behind)));
  return strongest;
}

namespace {

// Calls `pixel` with the contrast of each pixel of `after` in `area` against the same one of `before`.
template <class Pixel>
void ForEachChange(const QImage& before, const QImage& after, const QRect& area, Pixel pixel) {
  // The area is clipped to both images, so images of different sizes are compared only where they
  // overlap.
  const QRect inside = area & after.rect() & before.rect();
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x)
      pixel(Contrast(QColor(after.pixel(x, y)), QColor(before.pixel(x, y))));
}

}  // namespace

// An unchanged pixel has contrast 1, so any ratio above 1 counts only pixels that actually
// changed.
int PixelsStandingOut(const QImage& before, const QImage& after, const QRect& area, double ratio) {
  int count = 0;
  ForEachChange(before, after, area, [&](double contrast) { count += contrast >= ratio ? 1 : 0; });
  return count;
}

// Returns 1.0 when nothing changed or the clipped area is empty.
double StrongestChange(const QImage& before, const QImage& after, const QRect& area) {
  double strongest = 1.0;
  ForEachChange(before, after, area, [&](double contrast) { strongest = std::max(strongest, contrast); });
  return strongest;
}

std::vector<std::string> LowContrastTexts(const QWidget& root) {
  std::vector<std::string> low;
  for (const ShownText& shown : ShownTexts(root)) {
    const double ratio = Contrast(shown.ink, shown.paper);
    // Enabled text needs 4.5:1 and disabled text 3:1. #777777 on white, for example, gives about
    // 4.48 and is reported.
    if (ratio >= (shown.disabled ? 3.0 : 4.5)) continue;
    // Each line holds the place, the first 40 characters of the text, ink and paper as #rrggbb,
    // and the ratio to two decimals, plus " (disabled)" when it applies, e.g. QLabel "Name":
    // #777777 on #ffffff, 4.48:1.
    low.push_back(QStringLiteral("%1 \"%2\": %3 on %4, %5:1%6")
                      .arg(shown.where, shown.text.left(40), shown.ink.name(), shown.paper.name())
                      .arg(ratio, 0, 'f', 2)
                      .arg(shown.disabled ? QStringLiteral(" (disabled)") : QString())
                      .toStdString());
  }
  return low;
}

}  // namespace testing_support

// What the account dialogs share in making themselves: each control takes its program's id
// as the kit names it ("ctl_<id>"), so that tests and the format tables find it; headings,
// labels, the OK and Cancel row, the links' switch and the placing on the screen.
#pragma once

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QString>
#include <algorithm>
#include <memory>
#include <utility>

#include "account/account_host.h"
#include "platform/base/wstr.h"
#include "platform/res/string_table.h"
#include "platform/ui/child.h"

namespace account_ui {

inline void SetControlId(QObject* control, int id) { control->setObjectName(QStringLiteral("ctl_%1").arg(id)); }

// A T owned by `parent`, named by `id`.
template <class T, class... Args>
T* Control(QWidget* parent, int id, Args&&... args) {
  T* control = platform::ui::Child<T>(parent, std::forward<Args>(args)...);
  SetControlId(control, id);
  return control;
}

// A page's title or section header: its format fills a band behind the text.
inline QLabel* Heading(QWidget* page, int id, const QString& text) {
  auto* label = Control<QLabel>(page, id, text);
  label->setContentsMargins(6, 3, 6, 3);
  return label;
}

// A plain label owned by `parent`.
inline QLabel* Label(QWidget* parent, const QString& text) { return platform::ui::Child<QLabel>(parent, text); }

// Whether the program's string table lets the web site's links work (IDS_WEB_LINKS_ENABLED).
inline bool WebLinksEnabled(const char* stringTable) {
  return !platform::IEquals(platform::LoadResourceString(stringTable, IDS_WEB_LINKS_ENABLED), u"FALSE");
}

// Moves a top-level window to the middle of the primary screen's work area, at its own
// size.
inline void CenterOnScreen(QWidget* window) {
  window->adjustSize();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    window->move(area.x() + area.width() / 2 - window->width() / 2,
                 area.y() + area.height() / 2 - window->height() / 2);
  }
}

// Moves a top-level window, at its own size, to just above the place CenterOnScreen gives
// a window of its size, with room for that window's title bar between them; kept inside
// the work area.
inline void PlaceAboveScreenCentre(QWidget* window) {
  constexpr int kTitleAndMargin = 48;
  window->adjustSize();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    const int centredTop = area.y() + area.height() / 2 - window->height() / 2;
    window->move(area.x() + area.width() / 2 - window->width() / 2,
                 std::max(area.y(), centredTop - window->height() - kTitleAndMargin));
  }
}

// OK and Cancel at the right of the grid's `row`, across `columns` columns.
inline void AddButtonRow(QGridLayout* grid, int row, int columns, QPushButton* ok, QPushButton* cancel) {
  auto buttons = std::make_unique<QHBoxLayout>();
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  grid->addLayout(buttons.release(), row, 0, 1, columns);  // the grid owns it
}

}  // namespace account_ui

// RibbonBar: the command surface of a desktop program, built from data. Categories are
// tabs, each a row of panels of elements: buttons (small, or large with the picture above
// the text), check boxes, labels, combos (editable or not), edit boxes and menu buttons. The
// tab row may carry elements of its own, right of the tabs, and an application button left
// of them that opens the application menu. An element is found by (category name, id); one
// id may stand in several categories, each its own widget; a tab-row element is found under
// the empty category name.
//
// Panels keep their natural width: on a bar too narrow for a category, the panels from the
// first one that does not fit to the end are hidden, never squeezed.
//
// The bar keeps commands and rules, not the look: every element is bound to the command
// updater under its id, so the program's command route runs it and enables it.
#pragma once

#include <QByteArray>
#include <QIcon>
#include <QRect>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/types.h"
#include "platform/ui/resources.h"

class QComboBox;
class QHBoxLayout;
class QLineEdit;
class QTabBar;
class QToolButton;
class QStackedWidget;

namespace platform::ui {

class CommandUpdater;

enum class RibbonKind { Button, Check, Label, Combo, EditCombo, Edit, Menu };

struct RibbonElement {
  RibbonKind kind = RibbonKind::Button;
  UINT id = 0;  // 0 for a label
  std::u16string text;
  int width = 0;                // combos and edits, in pixels; 0 for the default
  std::u16string fit;           // an edit's widest text: the width grows to show it whole
  bool large = false;           // a button with its picture above its text
  std::vector<MenuItem> items;  // a menu button's entries
};

struct RibbonPanel {
  std::u16string name;
  std::vector<RibbonElement> elements;
};

struct RibbonCategory {
  std::u16string name;
  std::vector<RibbonPanel> panels;
};

struct RibbonLayout {
  std::vector<RibbonCategory> categories;
  std::vector<RibbonElement> tabRow;  // right of the category tabs, in order
  // Left of the category tabs: its text and its menu's entries (a menu element); none in a
  // layout without one.
  std::optional<RibbonElement> application;
};

// Reads a ribbon layout: <ribbon> holding <application-button text>, <tab-row> and
// <category name> elements; a category holds <panel name> elements, a panel and the tab row
// hold <button|check|label|combo|edit-combo|edit|menu id text width fit size/> (size="large"
// for a large button, fit the widest text of an edit). A menu and the application button
// hold <item id text/> and <separator/>. False on a malformed document, an unknown element
// or an id that is not a number.
bool ParseRibbon(const QByteArray& xml, RibbonLayout* layout);

// The picture of a command id; a null icon for none.
using RibbonIcons = std::function<QIcon(UINT id)>;

class RibbonBar final : public QWidget {
  Q_OBJECT

 public:
  // `updater` outlives the bar.
  RibbonBar(CommandUpdater& updater, QWidget* parent = nullptr);

  // Builds the tabs, the panels, the tab row and the application button. Buttons show the
  // picture `icons` gives their id, if any: beside the text, or above it for a large
  // button; menu entries show theirs beside the text.
  void Load(const RibbonLayout& layout, const RibbonIcons& icons = {});
  // Load from a layout file (a Qt resource path); false when it cannot be read or parsed.
  bool LoadFile(const QString& path, const RibbonIcons& icons = {});

  std::u16string ActiveCategory() const;
  // False when no category has the name.
  bool SetActiveCategory(const std::u16string& name);
  int CategoryCount() const;

  QWidget* FindElement(const std::u16string& category, UINT id) const;
  QComboBox* FindCombo(const std::u16string& category, UINT id) const;
  QLineEdit* FindEdit(const std::u16string& category, UINT id) const;
  // The element's rectangle in global coordinates; empty when it is missing.
  QRect ElementGlobalRect(const std::u16string& category, UINT id) const;
  // The application button (its menu holds the entries "cmd_<id>"); null when the layout
  // has none.
  QToolButton* ApplicationButton() const { return m_application; }

 signals:
  // The user (or the program) opened another category.
  void categoryChanged(int index);

 private:
  QWidget* MakeElement(const RibbonElement& element, QWidget* panel, const RibbonIcons& icons);
  QToolButton* MakeMenuButton(const RibbonElement& element, QWidget* parent, const RibbonIcons& icons,
                              bool application = false);
  // Shows the panels of every page that fit the bar's width, hides the rest.
  void FitPanels();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  CommandUpdater& m_updater;
  QTabBar* m_tabs;
  QHBoxLayout* m_header;  // the application button, the tabs, the tab row's elements
  QToolButton* m_application = nullptr;
  QWidget* m_tabRow;  // the tab row's own elements
  QStackedWidget* m_pages;
  std::vector<std::u16string> m_names;
  std::map<std::pair<std::u16string, UINT>, QWidget*> m_elements;
  // Each page's panels with the separator after each, in order.
  std::vector<std::vector<std::pair<QWidget*, QWidget*>>> m_panels;
};

}  // namespace platform::ui

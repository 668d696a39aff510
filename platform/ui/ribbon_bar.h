// RibbonBar: the command surface of a desktop program, built from data. Categories are
// tabs, each a row of panels of elements: buttons (small, or large with the picture above
// the text), check boxes, labels, combos (editable or not), edit boxes and menu buttons. The
// tab row may carry elements of its own, right of the tabs, and an application button left
// of them that opens the application menu. An element is found by (category name, id); one
// id may stand in several categories, each its own widget; a tab-row element is found under
// the empty category name.
//
// Panels keep their natural width: on a bar too narrow for a category, its last panels fold,
// each into one button with the panel's name that drops the whole panel below it, never
// squeezed. The bar's minimum width shows every category with all its panels folded.
//
// The keyboard reaches every command: F10 puts the focus on the category tabs (arrows change
// the category), Tab and the arrow keys walk the elements, Enter or Space runs a button or
// opens its menu or folded panel, Escape gives the focus back; Alt with the application
// button's key opens the application menu.
//
// The bar keeps commands and rules, not the look: every element is bound to the command
// updater under its id, so the program's command route runs it and enables it.
#pragma once

#include <QByteArray>
#include <QIcon>
#include <QPointer>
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
class QKeyEvent;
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
  // The key that opens the application menu with Alt; none for 0.
  char16_t applicationKey = 0;
};

// Reads a ribbon layout: <ribbon> holding <application-button text key>, <tab-row> and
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
  // The button a panel of a category folds into; null for an unknown panel. It shows while
  // the panel is folded.
  QToolButton* PanelButton(const std::u16string& category, const std::u16string& panel) const;
  // Opens the application menu; false without one.
  bool OpenApplicationMenu();
  // Puts the focus on the active category's tab, to walk the ribbon from there.
  void FocusRibbon();

  QSize minimumSizeHint() const override;

 signals:
  // The user (or the program) opened another category.
  void categoryChanged(int index);

 private:
  QWidget* MakeElement(const RibbonElement& element, QWidget* panel, const RibbonIcons& icons);
  QToolButton* MakeMenuButton(const RibbonElement& element, QWidget* parent, const RibbonIcons& icons,
                              bool application = false);
  struct Panel {
    QWidget* box;         // the panel's elements and caption
    QWidget* separator;   // after the panel
    QToolButton* fold;    // stands for the panel while it is folded
    QWidget* popup;       // holds the box while it is folded
    std::vector<QWidget*> elements;  // in order
  };
  QToolButton* MakePanelButton(const RibbonPanel& panel, QWidget* page, QWidget* box, QWidget** popup);
  // Folds the last panels of every page that do not fit the bar's width, unfolds the rest.
  void FitPanels();
  // The width of page `page` with its last `folded` panels folded.
  int PageWidth(size_t page, size_t folded) const;
  // Whether it changed.
  bool Fold(const Panel& panel, bool fold);
  // Tab walks the tab row, then the active page's elements in order, a folded panel's button
  // in the panel's place.
  void OrderFocus();
  void KeepKeys(QWidget* element);
  bool OnKey(QWidget* element, QKeyEvent* key);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  CommandUpdater& m_updater;
  QTabBar* m_tabs;
  QHBoxLayout* m_header;  // the application button, the tabs, the tab row's elements
  QToolButton* m_application = nullptr;
  QWidget* m_tabRow;  // the tab row's own elements
  std::vector<QWidget*> m_tabRowElements;
  QStackedWidget* m_pages;
  std::vector<std::u16string> m_names;
  std::map<std::pair<std::u16string, UINT>, QWidget*> m_elements;
  // Each page's panels, in order.
  std::vector<std::vector<Panel>> m_panels;
  // Where the focus was before F10, to give it back on Escape.
  QPointer<QWidget> m_returnFocus;
};

}  // namespace platform::ui

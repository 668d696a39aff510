// RibbonBar: the command surface of a desktop program, built from data. Categories are
// tabs, each a row of panels of elements: buttons, check boxes, labels, combos (editable
// or not), edit boxes and menu buttons. An element is found by (category name, id); one id
// may stand in several categories, each its own widget.
//
// The bar keeps commands and rules, not the look: every element is bound to the command
// updater under its id, so the program's command route runs it and enables it.
#pragma once

#include <QByteArray>
#include <QRect>
#include <QWidget>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/types.h"
#include "platform/ui/resources.h"

class QComboBox;
class QLineEdit;
class QTabBar;
class QStackedWidget;

namespace platform::ui {

class CommandUpdater;

enum class RibbonKind { Button, Check, Label, Combo, EditCombo, Edit, Menu };

struct RibbonElement {
  RibbonKind kind = RibbonKind::Button;
  UINT id = 0;  // 0 for a label
  std::u16string text;
  int width = 0;                // combos and edits, in pixels; 0 for the default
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

// Reads a ribbon layout: <ribbon><category name><panel name><button|check|label|combo|
// edit-combo|edit|menu id text width/> with <item id text/> under a menu. False on a
// malformed document, an unknown element or an id that is not a number.
bool ParseRibbon(const QByteArray& xml, std::vector<RibbonCategory>* categories);

class RibbonBar final : public QWidget {
  Q_OBJECT

 public:
  // `updater` outlives the bar.
  RibbonBar(CommandUpdater& updater, QWidget* parent = nullptr);

  void Load(const std::vector<RibbonCategory>& categories);

  std::u16string ActiveCategory() const;
  // False when no category has the name.
  bool SetActiveCategory(const std::u16string& name);
  int CategoryCount() const;

  QWidget* FindElement(const std::u16string& category, UINT id) const;
  QComboBox* FindCombo(const std::u16string& category, UINT id) const;
  QLineEdit* FindEdit(const std::u16string& category, UINT id) const;
  // The element's rectangle in global coordinates; empty when it is missing.
  QRect ElementGlobalRect(const std::u16string& category, UINT id) const;

 signals:
  // The user (or the program) opened another category.
  void categoryChanged(int index);

 private:
  QWidget* MakeElement(const RibbonElement& element, QWidget* panel);

  CommandUpdater& m_updater;
  QTabBar* m_tabs;
  QStackedWidget* m_pages;
  std::vector<std::u16string> m_names;
  std::map<std::pair<std::u16string, UINT>, QWidget*> m_elements;
};

}  // namespace platform::ui

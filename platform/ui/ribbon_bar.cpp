#include "platform/ui/ribbon_bar.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/ui/child.h"
#include "platform/ui/command_updater.h"
#include "platform/ui/look_style.h"
#include "platform/ui/text_fit.h"

namespace platform::ui {

namespace {

// A ribbon button: a large one is as wide as its picture or its text, whichever is wider,
// with a few pixels to spare, as ribbons lay them out side by side.
class RibbonButton final : public QToolButton {
 public:
  using QToolButton::QToolButton;

  QSize sizeHint() const override {
    QSize size = QToolButton::sizeHint();
    if (toolButtonStyle() == Qt::ToolButtonTextUnderIcon)
      size.setWidth(std::max(iconSize().width(), fontMetrics().horizontalAdvance(text())) + kLargeSpare);
    return size;
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 private:
  static constexpr int kLargeSpare = 8;
};

// The application button: a tab in the look's highlight colour at the start of the tab row,
// its text in the highlighted text colour, darker while its menu is open; the menu drops
// below it.
class ApplicationTab final : public QToolButton {
 public:
  using QToolButton::QToolButton;

  QSize sizeHint() const override {
    const QSize text = fontMetrics().size(Qt::TextSingleLine, this->text());
    return QSize(text.width() + 2 * kPadding, text.height() + kPadding);
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QColor fill = palette().color(QPalette::Highlight);
    if (isDown() || (menu() && menu()->isVisible())) fill = fill.darker(kPressed);
    else if (underMouse()) fill = fill.lighter(kHovered);
    painter.fillRect(rect(), fill);
    painter.setPen(palette().color(QPalette::HighlightedText));
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    // The keyboard's mark, in the text's colour, which reads on the tab's own.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange))
      DrawFocusFrame(painter, rect().adjusted(kFocusInset, kFocusInset, -kFocusInset, -kFocusInset),
                     palette().color(QPalette::HighlightedText));
  }

 private:
  static constexpr int kPadding = 12;
  static constexpr int kFocusInset = 2;
  static constexpr int kPressed = 120;
  static constexpr int kHovered = 115;
};

// A combo or an edit box: a hidden action carries its command, so the command updater
// enables it like any button.
QAction* CommandAction(QWidget* owner, CommandUpdater& updater, UINT id) {
  auto* action = Child<QAction>(static_cast<QObject*>(owner));
  updater.Bind(action, id);
  owner->setObjectName(QStringLiteral("cmd_%1").arg(id));
  QObject::connect(action, &QAction::changed, owner, [owner, action] { owner->setEnabled(action->isEnabled()); });
  return action;
}

// The drop-down of a folded panel: the panel itself below its button; Escape closes it.
class PanelPopup final : public QFrame {
 public:
  explicit PanelPopup(QWidget* parent) : QFrame(parent, Qt::Popup) {
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto* layout = Child<QVBoxLayout>(static_cast<QWidget*>(this));
    layout->setContentsMargins(2, 2, 2, 2);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) close();
    else QFrame::keyPressEvent(event);
  }
};

// Whether the widget takes the focus from the keyboard now.
bool Focusable(const QWidget* widget) {
  return (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() && widget->isVisible();
}

// Opens a button's menu below it without waiting for the menu to close.
void PopupMenu(QToolButton* button) {
  button->menu()->popup(button->mapToGlobal(QPoint(0, button->height())));
}

}  // namespace

RibbonBar::RibbonBar(CommandUpdater& updater, QWidget* parent)
    : QWidget(parent), m_updater(updater), m_tabs(Child<QTabBar>(static_cast<QWidget*>(this))), m_header(nullptr),
      m_tabRow(Child<QWidget>(static_cast<QWidget*>(this))),
      m_pages(Child<QStackedWidget>(static_cast<QWidget*>(this))) {
  setObjectName(QStringLiteral("ribbon"));
  auto* layout = Child<QVBoxLayout>(static_cast<QWidget*>(this));
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  m_tabs->setDrawBase(true);
  m_tabs->setExpanding(false);
  // Every category's tab shows whole: the bar's minimum width holds them.
  m_tabs->setUsesScrollButtons(false);
  m_tabs->setElideMode(Qt::ElideNone);
  KeepKeys(m_tabs);
  auto* enter = Child<QShortcut>(static_cast<QObject*>(this), QKeySequence(Qt::Key_F10));
  enter->setContext(Qt::WindowShortcut);
  connect(enter, &QShortcut::activated, this, &RibbonBar::FocusRibbon);
  // The tab row: the category tabs, then the row's own elements at its right end.
  m_tabRow->setObjectName(QStringLiteral("tab_row"));
  auto* tabRow = Child<QHBoxLayout>(m_tabRow);
  tabRow->setContentsMargins(0, 0, 4, 0);
  tabRow->setSpacing(2);
  auto* header = Child<QWidget>(static_cast<QWidget*>(this));
  m_header = Child<QHBoxLayout>(header);
  m_header->setContentsMargins(0, 0, 0, 0);
  m_header->setSpacing(0);
  m_header->addWidget(m_tabs, 0, Qt::AlignBottom);
  m_header->addStretch(1);
  m_header->addWidget(m_tabRow, 0, Qt::AlignVCenter);
  layout->addWidget(header);
  layout->addWidget(m_pages);
  m_pages->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
    m_pages->setCurrentIndex(index);
    emit categoryChanged(index);
  });
}

QWidget* RibbonBar::MakeElement(const RibbonElement& element, QWidget* panel, const RibbonIcons& icons) {
  const QString text = QString::fromStdU16String(element.text);
  switch (element.kind) {
    case RibbonKind::Label:
      return Child<QLabel>(panel, text);
    case RibbonKind::Button: {
      QToolButton* button = Child<RibbonButton>(panel);
      button->setText(text);
      const QIcon icon = icons && element.id ? icons(element.id) : QIcon();
      if (icon.isNull()) {
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
      } else {
        // A button with a picture is flat until the mouse is over it, as on a ribbon.
        button->setIcon(icon);
        button->setAutoRaise(true);
        const int side = button->style()->pixelMetric(element.large ? QStyle::PM_LargeIconSize : QStyle::PM_SmallIconSize,
                                                      nullptr, button);
        button->setIconSize(QSize(side, side));
        button->setToolButtonStyle(element.large ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonTextBesideIcon);
      }
      // A large button takes the panel's height, the picture above the text.
      if (element.large) button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
      m_updater.Bind(button, element.id);
      return button;
    }
    case RibbonKind::Check: {
      auto* check = Child<QCheckBox>(panel, text);
      m_updater.Bind(check, element.id);
      return check;
    }
    case RibbonKind::Combo:
    case RibbonKind::EditCombo: {
      auto* combo = Child<QComboBox>(panel);
      combo->setEditable(element.kind == RibbonKind::EditCombo);
      combo->setInsertPolicy(QComboBox::NoInsert);  // the program fills the list
      if (element.width > 0) {
        if (combo->isEditable()) {
          combo->setFixedWidth(element.width);
        } else {
          // A drop-down list is at least its data width and grows to show its longest item whole.
          combo->setMinimumWidth(element.width);
          combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
          combo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        }
      }
      QAction* action = CommandAction(combo, m_updater, element.id);
      connect(combo, qOverload<int>(&QComboBox::activated), action, &QAction::trigger);
      if (combo->lineEdit()) connect(combo->lineEdit(), &QLineEdit::returnPressed, action, &QAction::trigger);
      return combo;
    }
    case RibbonKind::Edit: {
      auto* edit = Child<QLineEdit>(panel);
      // The layout's width is a minimum: the edit grows to show its widest text whole.
      if (element.width > 0 || !element.fit.empty()) FitLineEdit(*edit, element.width, QString::fromStdU16String(element.fit));
      QAction* action = CommandAction(edit, m_updater, element.id);
      connect(edit, &QLineEdit::returnPressed, action, &QAction::trigger);
      return edit;
    }
    case RibbonKind::Menu: {
      QToolButton* button = MakeMenuButton(element, panel, icons);
      button->setObjectName(QStringLiteral("menu_%1").arg(element.id));
      return button;
    }
  }
  return nullptr;
}

QToolButton* RibbonBar::MakeMenuButton(const RibbonElement& element, QWidget* parent, const RibbonIcons& icons,
                                       bool application) {
  QToolButton* button = application ? static_cast<QToolButton*>(Child<ApplicationTab>(parent))
                                    : Child<QToolButton>(parent);
  button->setText(QString::fromStdU16String(element.text));
  button->setPopupMode(QToolButton::InstantPopup);
  // The menu is the button's child already.
  QMenu* menu = BuildMenu(element.items, button, &m_updater).release();
  if (icons) {
    for (const MenuItem& item : element.items) {
      if (!item.id) continue;
      auto* action = menu->findChild<QAction*>(QStringLiteral("cmd_%1").arg(item.id), Qt::FindDirectChildrenOnly);
      if (action) action->setIcon(icons(item.id));
    }
  }
  button->setMenu(menu);
  return button;
}

bool RibbonBar::LoadFile(const QString& path, const RibbonIcons& icons) {
  QFile file(path);
  RibbonLayout layout;
  if (!file.open(QIODevice::ReadOnly) || !ParseRibbon(file.readAll(), &layout)) return false;
  Load(layout, icons);
  return true;
}

void RibbonBar::Load(const RibbonLayout& layout, const RibbonIcons& icons) {
  if (layout.application) {
    m_application = MakeMenuButton(*layout.application, m_header->parentWidget(), icons, true);
    m_application->setObjectName(QStringLiteral("application_button"));
    m_application->setAttribute(Qt::WA_Hover);
    m_header->insertWidget(0, m_application, 0, Qt::AlignBottom);
    KeepKeys(m_application);
    setTabOrder(m_application, m_tabs);
    if (layout.applicationKey) {
      auto* open = Child<QShortcut>(static_cast<QObject*>(this),
                                    QKeySequence(QKeyCombination(Qt::AltModifier, Qt::Key(QChar(layout.applicationKey).toUpper().unicode()))));
      open->setContext(Qt::WindowShortcut);
      connect(open, &QShortcut::activated, this, &RibbonBar::OpenApplicationMenu);
    }
  }
  for (const RibbonElement& element : layout.tabRow) {
    QWidget* widget = MakeElement(element, m_tabRow, icons);
    KeepKeys(widget);
    m_tabRowElements.push_back(widget);
    if (auto* button = qobject_cast<QToolButton*>(widget)) button->setAutoRaise(true);
    m_tabRow->layout()->addWidget(widget);
    if (element.id) m_elements[{std::u16string(), element.id}] = widget;
  }
  for (const RibbonCategory& category : layout.categories) {
    auto* page = Child<QWidget>(static_cast<QWidget*>(m_pages));
    // A page may be narrower than its panels: FitPanels hides the ones that do not fit.
    page->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    std::vector<Panel>& pagePanels = m_panels.emplace_back();
    auto* panels = Child<QHBoxLayout>(page);
    panels->setContentsMargins(4, 4, 4, 4);
    for (const RibbonPanel& panel : category.panels) {
      auto* box = Child<QWidget>(page);
      box->setObjectName(QStringLiteral("panel"));
      auto* column = Child<QVBoxLayout>(box);
      column->setContentsMargins(6, 2, 6, 2);
      // A label after the first element starts a new row: "搜索:", "开始:", "结束:".
      auto* strip = Child<QWidget>(box);
      auto* rows = Child<QVBoxLayout>(strip);
      rows->setContentsMargins(0, 0, 0, 0);
      rows->setSpacing(2);
      column->addWidget(strip, 1);
      QHBoxLayout* row = nullptr;
      QWidget* line = nullptr;
      bool tall = false;  // a row of large buttons fills the panel's height
      std::vector<QWidget*> elements;
      for (size_t i = 0; i < panel.elements.size(); ++i) {
        const RibbonElement& element = panel.elements[i];
        if (!row || (i > 0 && element.kind == RibbonKind::Label)) {
          line = Child<QWidget>(strip);
          row = Child<QHBoxLayout>(line);
          row->setContentsMargins(0, 0, 0, 0);
          row->setSpacing(2);
          rows->addWidget(line);
        }
        QWidget* widget = MakeElement(element, strip, icons);
        KeepKeys(widget);
        if (element.kind != RibbonKind::Label) elements.push_back(widget);
        row->addWidget(widget);
        if (element.large) {
          rows->setStretchFactor(line, 1);
          tall = true;
        }
        if (element.id) m_elements[{category.name, element.id}] = widget;
      }
      for (QHBoxLayout* each : strip->findChildren<QHBoxLayout*>()) each->addStretch(1);
      if (!tall) rows->addStretch(1);
      auto* name = Child<QLabel>(box, QString::fromStdU16String(panel.name));
      // A caption in the pane's text colour: greyed as a disabled control, it would not read.
      name->setAlignment(Qt::AlignHCenter);
      name->setObjectName(QStringLiteral("panel_caption"));
      column->addWidget(name);
      panels->addWidget(box);
      QWidget* popup = nullptr;
      QToolButton* fold = MakePanelButton(panel, page, box, &popup);
      panels->addWidget(fold);
      auto* separator = Child<QFrame>(page);
      separator->setFrameShape(QFrame::VLine);
      separator->setFrameShadow(QFrame::Sunken);
      panels->addWidget(separator);
      pagePanels.push_back(Panel{box, separator, fold, popup, std::move(elements)});
    }
    panels->addStretch(1);
    m_pages->addWidget(page);
    m_names.push_back(category.name);
    m_tabs->addTab(QString::fromStdU16String(category.name));
  }
  // As high as the tabs beside it.
  if (m_application) m_application->setFixedHeight(m_tabs->sizeHint().height());
  // Until the bar is shown its width means nothing: the first resize fits the panels, and
  // the program may still set the pages' margins on the panels' own pages.
  if (isVisible()) FitPanels();
  OrderFocus();
}

QToolButton* RibbonBar::MakePanelButton(const RibbonPanel& panel, QWidget* page, QWidget* box, QWidget** popup) {
  auto* fold = Child<QToolButton>(page);
  fold->setObjectName(QStringLiteral("panel_fold"));
  fold->setText(QString::fromStdU16String(panel.name));
  fold->setArrowType(Qt::DownArrow);
  fold->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  fold->setAutoRaise(true);
  fold->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  fold->hide();
  KeepKeys(fold);
  auto* drop = Child<PanelPopup>(static_cast<QWidget*>(this));
  drop->setObjectName(QStringLiteral("panel_popup"));
  *popup = drop;
  connect(fold, &QToolButton::clicked, drop, [fold, drop, box] {
    drop->adjustSize();
    drop->move(fold->mapToGlobal(QPoint(0, fold->height())));
    drop->show();
    for (QWidget* element : box->findChildren<QWidget*>())
      if (Focusable(element)) {
        element->setFocus(Qt::PopupFocusReason);
        break;
      }
  });
  // A command run from the drop-down closes it, as a menu closes.
  for (QAbstractButton* button : box->findChildren<QAbstractButton*>()) {
    auto* tool = qobject_cast<QToolButton*>(button);
    if (!tool || !tool->menu()) connect(button, &QAbstractButton::clicked, drop, &QWidget::close);
  }
  for (QComboBox* combo : box->findChildren<QComboBox*>())
    connect(combo, qOverload<int>(&QComboBox::activated), drop, &QWidget::close);
  return fold;
}

int RibbonBar::PageWidth(size_t page, size_t folded) const {
  const QLayout* layout = m_pages->widget(int(page))->layout();
  const QMargins margins = layout->contentsMargins();
  const std::vector<Panel>& panels = m_panels[page];
  int used = margins.left() + margins.right();
  for (size_t i = 0; i < panels.size(); ++i) {
    const bool fold = i + folded >= panels.size();
    used += (fold ? panels[i].fold->sizeHint().width() : panels[i].box->sizeHint().width()) +
            panels[i].separator->sizeHint().width() + 2 * layout->spacing();
  }
  return used;
}

bool RibbonBar::Fold(const Panel& panel, bool fold) {
  const bool folded = panel.box->parentWidget() == panel.popup;
  if (fold == folded) return false;
  if (fold) {
    panel.popup->layout()->addWidget(panel.box);  // takes it from the page
  } else {
    panel.popup->close();
    auto* page = static_cast<QBoxLayout*>(panel.fold->parentWidget()->layout());
    page->insertWidget(page->indexOf(panel.fold), panel.box);
  }
  panel.box->show();
  panel.fold->setVisible(fold);
  return true;
}

void RibbonBar::OrderFocus() {
  std::vector<QWidget*> order;
  if (m_application) order.push_back(m_application);
  order.push_back(m_tabs);
  order.insert(order.end(), m_tabRowElements.begin(), m_tabRowElements.end());
  for (const std::vector<Panel>& page : m_panels) {
    for (const Panel& panel : page) {
      if (panel.box->parentWidget() == panel.popup) order.push_back(panel.fold);
      else order.insert(order.end(), panel.elements.begin(), panel.elements.end());
    }
  }
  for (size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
  // In a drop-down, Tab walks the panel's elements.
  for (const std::vector<Panel>& page : m_panels)
    for (const Panel& panel : page)
      if (panel.box->parentWidget() == panel.popup)
        for (size_t i = 1; i < panel.elements.size(); ++i) setTabOrder(panel.elements[i - 1], panel.elements[i]);
}

void RibbonBar::FitPanels() {
  bool changed = false;
  for (size_t i = 0; i < m_panels.size(); ++i) {
    size_t folded = 0;
    while (folded < m_panels[i].size() && PageWidth(i, folded) > width()) ++folded;
    for (size_t j = 0; j < m_panels[i].size(); ++j)
      changed = Fold(m_panels[i][j], j + folded >= m_panels[i].size()) || changed;
  }
  if (changed) OrderFocus();
}

QSize RibbonBar::minimumSizeHint() const {
  int width = layout()->minimumSize().width();
  for (size_t i = 0; i < m_panels.size(); ++i) width = std::max(width, PageWidth(i, m_panels[i].size()));
  return QSize(width, sizeHint().height());
}

QToolButton* RibbonBar::PanelButton(const std::u16string& category, const std::u16string& panel) const {
  for (size_t i = 0; i < m_names.size(); ++i) {
    if (m_names[i] != category) continue;
    for (const Panel& each : m_panels[i])
      if (each.fold->text() == QString::fromStdU16String(panel)) return each.fold;
  }
  return nullptr;
}

bool RibbonBar::OpenApplicationMenu() {
  if (!m_application || !m_application->isVisible()) return false;
  PopupMenu(m_application);
  return true;
}

void RibbonBar::FocusRibbon() {
  QWidget* focus = QApplication::focusWidget();
  if (focus && !isAncestorOf(focus)) m_returnFocus = focus;
  m_tabs->setFocus(Qt::ShortcutFocusReason);
}

void RibbonBar::KeepKeys(QWidget* element) {
  if (element) element->installEventFilter(this);
}

bool RibbonBar::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && watched->isWidgetType())
    return OnKey(static_cast<QWidget*>(watched), static_cast<QKeyEvent*>(event));
  return QWidget::eventFilter(watched, event);
}

// Enter and Space run a button or open its menu, Left and Right walk the elements of the
// ribbon (or of a folded panel's drop-down), Escape leaves the ribbon. Edit boxes and combos
// keep their own keys but Escape.
bool RibbonBar::OnKey(QWidget* element, QKeyEvent* key) {
  if (key->modifiers() & ~Qt::KeypadModifier) return false;
  const bool editor = qobject_cast<QLineEdit*>(element) || qobject_cast<QComboBox*>(element);
  if (key->key() == Qt::Key_Escape) {
    if (element->window() != window()) return false;  // a drop-down closes itself
    if (m_returnFocus && m_returnFocus->isVisible() && m_returnFocus->window() == window()) {
      m_returnFocus->setFocus(Qt::ShortcutFocusReason);
      return true;
    }
    // Where it was is gone (another category shows another view): the first control after
    // the ribbon.
    QWidget* next = element;
    do next = next->nextInFocusChain();
    while (next != element && !(Focusable(next) && next->window() == window() && !isAncestorOf(next)));
    if (next != element) next->setFocus(Qt::ShortcutFocusReason);
    else element->clearFocus();
    return true;
  }
  if (editor || element == m_tabs) return false;
  auto* button = qobject_cast<QAbstractButton*>(element);
  switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Down: {
      auto* tool = qobject_cast<QToolButton*>(element);
      if (tool && tool->menu()) {
        PopupMenu(tool);
        return true;
      }
      if (!button || key->key() == Qt::Key_Down) return false;
      if (button->isEnabled()) button->click();
      return true;
    }
    case Qt::Key_Left:
    case Qt::Key_Right: {
      // The next element that takes the focus, in the same window and, on the main window,
      // within the ribbon.
      const bool forward = key->key() == Qt::Key_Right;
      QWidget* next = element;
      do {
        next = forward ? next->nextInFocusChain() : next->previousInFocusChain();
      } while (next != element && !(Focusable(next) && next->window() == element->window() &&
                                    (element->window() != window() || isAncestorOf(next))));
      if (next != element) next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
    default:
      return false;
  }
}

void RibbonBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FitPanels();
}

std::u16string RibbonBar::ActiveCategory() const {
  const int index = m_tabs->currentIndex();
  return index >= 0 && size_t(index) < m_names.size() ? m_names[size_t(index)] : std::u16string();
}

bool RibbonBar::SetActiveCategory(const std::u16string& name) {
  for (size_t i = 0; i < m_names.size(); ++i) {
    if (m_names[i] != name) continue;
    m_tabs->setCurrentIndex(int(i));
    return true;
  }
  return false;
}

int RibbonBar::CategoryCount() const { return int(m_names.size()); }

QWidget* RibbonBar::FindElement(const std::u16string& category, UINT id) const {
  auto it = m_elements.find({category, id});
  return it == m_elements.end() ? nullptr : it->second;
}

QComboBox* RibbonBar::FindCombo(const std::u16string& category, UINT id) const {
  return qobject_cast<QComboBox*>(FindElement(category, id));
}

QLineEdit* RibbonBar::FindEdit(const std::u16string& category, UINT id) const {
  return qobject_cast<QLineEdit*>(FindElement(category, id));
}

QRect RibbonBar::ElementGlobalRect(const std::u16string& category, UINT id) const {
  QWidget* element = FindElement(category, id);
  if (!element) return {};
  return QRect(element->mapToGlobal(QPoint(0, 0)), element->size());
}

}  // namespace platform::ui

#include "platform/ui/ribbon_bar.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QXmlStreamReader>

#include "platform/ui/child.h"
#include "platform/ui/command_updater.h"

namespace platform::ui {

namespace {

const std::map<QString, RibbonKind> kKinds = {
    {QStringLiteral("button"), RibbonKind::Button}, {QStringLiteral("check"), RibbonKind::Check},
    {QStringLiteral("label"), RibbonKind::Label},   {QStringLiteral("combo"), RibbonKind::Combo},
    {QStringLiteral("edit-combo"), RibbonKind::EditCombo}, {QStringLiteral("edit"), RibbonKind::Edit},
    {QStringLiteral("menu"), RibbonKind::Menu}};

bool ReadId(const QXmlStreamAttributes& attributes, UINT* id) {
  if (!attributes.hasAttribute(QStringLiteral("id"))) {
    *id = 0;
    return true;
  }
  bool ok = false;
  *id = attributes.value(QStringLiteral("id")).toUInt(&ok);
  return ok;
}

std::u16string Text(const QXmlStreamAttributes& attributes, const char* name) {
  return attributes.value(QLatin1String(name)).toString().toStdU16String();
}

// A combo or an edit box: a hidden action carries its command, so the command updater
// enables it like any button.
QAction* CommandAction(QWidget* owner, CommandUpdater& updater, UINT id) {
  auto* action = Child<QAction>(static_cast<QObject*>(owner));
  updater.Bind(action, id);
  owner->setObjectName(QStringLiteral("cmd_%1").arg(id));
  QObject::connect(action, &QAction::changed, owner, [owner, action] { owner->setEnabled(action->isEnabled()); });
  return action;
}

}  // namespace

bool ParseRibbon(const QByteArray& xml, std::vector<RibbonCategory>* categories) {
  QXmlStreamReader reader(xml);
  std::vector<RibbonCategory> result;
  if (!reader.readNextStartElement() || reader.name() != QLatin1String("ribbon")) return false;
  while (reader.readNextStartElement()) {
    if (reader.name() != QLatin1String("category")) return false;
    {
      RibbonCategory& category = result.emplace_back();
      category.name = Text(reader.attributes(), "name");
      while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("panel")) return false;
        RibbonPanel& panel = category.panels.emplace_back();
        panel.name = Text(reader.attributes(), "name");
        while (reader.readNextStartElement()) {
          auto kind = kKinds.find(reader.name().toString());
          if (kind == kKinds.end()) return false;
          RibbonElement element;
          element.kind = kind->second;
          if (!ReadId(reader.attributes(), &element.id)) return false;
          element.text = Text(reader.attributes(), "text");
          element.width = reader.attributes().value(QStringLiteral("width")).toInt();
          while (reader.readNextStartElement()) {
            if (reader.name() != QLatin1String("item")) return false;
            MenuItem item;
            if (!ReadId(reader.attributes(), &item.id)) return false;
            item.text = Text(reader.attributes(), "text");
            element.items.push_back(std::move(item));
            reader.skipCurrentElement();
          }
          panel.elements.push_back(std::move(element));
        }
      }
    }
  }
  if (reader.hasError()) return false;
  *categories = std::move(result);
  return true;
}

RibbonBar::RibbonBar(CommandUpdater& updater, QWidget* parent)
    : QWidget(parent), m_updater(updater), m_tabs(Child<QTabBar>(static_cast<QWidget*>(this))),
      m_pages(Child<QStackedWidget>(static_cast<QWidget*>(this))) {
  setObjectName(QStringLiteral("ribbon"));
  auto* layout = Child<QVBoxLayout>(static_cast<QWidget*>(this));
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  m_tabs->setDrawBase(true);
  m_tabs->setExpanding(false);
  layout->addWidget(m_tabs);
  layout->addWidget(m_pages);
  m_pages->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
    m_pages->setCurrentIndex(index);
    emit categoryChanged(index);
  });
}

QWidget* RibbonBar::MakeElement(const RibbonElement& element, QWidget* panel) {
  const QString text = QString::fromStdU16String(element.text);
  switch (element.kind) {
    case RibbonKind::Label:
      return Child<QLabel>(panel, text);
    case RibbonKind::Button: {
      auto* button = Child<QToolButton>(panel);
      button->setText(text);
      button->setToolButtonStyle(Qt::ToolButtonTextOnly);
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
      if (element.width > 0) edit->setFixedWidth(element.width);
      QAction* action = CommandAction(edit, m_updater, element.id);
      connect(edit, &QLineEdit::returnPressed, action, &QAction::trigger);
      return edit;
    }
    case RibbonKind::Menu: {
      auto* button = Child<QToolButton>(panel);
      button->setText(text);
      button->setObjectName(QStringLiteral("menu_%1").arg(element.id));
      button->setPopupMode(QToolButton::InstantPopup);
      // The menu is the button's child already.
      button->setMenu(BuildMenu(element.items, button, &m_updater).release());
      return button;
    }
  }
  return nullptr;
}

void RibbonBar::Load(const std::vector<RibbonCategory>& categories) {
  for (const RibbonCategory& category : categories) {
    auto* page = Child<QWidget>(static_cast<QWidget*>(m_pages));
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
      column->addWidget(strip);
      QHBoxLayout* row = nullptr;
      for (size_t i = 0; i < panel.elements.size(); ++i) {
        const RibbonElement& element = panel.elements[i];
        if (!row || (i > 0 && element.kind == RibbonKind::Label)) {
          auto* line = Child<QWidget>(strip);
          row = Child<QHBoxLayout>(line);
          row->setContentsMargins(0, 0, 0, 0);
          rows->addWidget(line);
        }
        QWidget* widget = MakeElement(element, strip);
        row->addWidget(widget);
        if (element.id) m_elements[{category.name, element.id}] = widget;
      }
      for (QHBoxLayout* each : strip->findChildren<QHBoxLayout*>()) each->addStretch(1);
      rows->addStretch(1);
      auto* name = Child<QLabel>(box, QString::fromStdU16String(panel.name));
      name->setAlignment(Qt::AlignHCenter);
      name->setEnabled(false);
      column->addWidget(name);
      panels->addWidget(box);
      auto* line = Child<QFrame>(page);
      line->setFrameShape(QFrame::VLine);
      line->setFrameShadow(QFrame::Sunken);
      panels->addWidget(line);
    }
    panels->addStretch(1);
    m_pages->addWidget(page);
    m_names.push_back(category.name);
    m_tabs->addTab(QString::fromStdU16String(category.name));
  }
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

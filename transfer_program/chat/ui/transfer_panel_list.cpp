/*
 * Presents a PanelListModel as a vertical stack of framed panels inside a scroll area. The model
 * is built with this widget as its host. It reports new panels through PanelsAdded, which builds
 * and fills one frame per panel, and changed panels through PanelChanged, which refills that frame
 * alone. Clicks go back to the model with the panel index, the button and the tick count.
 * Questions and folder choices go through the IPrompt, and requests and transfer events through
 * the owner's callbacks. m_panels and the model's panels share one index.
 */
#include "transfer_program/chat/ui/transfer_panel_list.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/sync/clock.h"
#include "platform/ui/prompt.h"

namespace {

QString Q(const std::u16string& s) { return QString::fromUtf16(s.data(), qsizetype(s.size())); }

// Texts from outside (names, the server's notices) are never read as markup.
QLabel* PlainLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// The button's text, visibility and enabled state are copied from the model's control for it.
void Apply(QPushButton* button, const PanelControl& control) {
  button->setText(Q(control.text));
  button->setVisible(control.visible);
  button->setEnabled(control.enabled);
}

}  // namespace

// The child widgets of one panel frame; Qt's parent links own the widgets, and m_panels owns this
// struct.
struct CTransferPanelList::PanelWidgets {
  QFrame* frame = nullptr;
  QLabel* title = nullptr;
  QLabel* name = nullptr;
  QLabel* size = nullptr;
  QProgressBar* bar = nullptr;
  QLabel* percent = nullptr;
  QLabel* status = nullptr;
  QPushButton* cancel = nullptr;
  QPushButton* accept = nullptr;
  QPushButton* saveAs = nullptr;
  QPushButton* refuse = nullptr;
  QPushButton* send = nullptr;
};

CTransferPanelList::CTransferPanelList(platform::ui::IPrompt& prompt, Owner owner, std::u16string receiveFolder,
                                       QWidget* parent)
    : QScrollArea(parent), m_prompt(prompt), m_owner(std::move(owner)), m_model(*this, std::move(receiveFolder)) {
  setWindowTitle(QStringLiteral("传送文件"));
  // The content widget follows the viewport's width and grows in height as frames are added, so
  // scrolling is vertical only.
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setMinimumWidth(360);
  auto* content = new QWidget(this);
  m_layout = new QVBoxLayout(content);
  m_layout->setContentsMargins(8, 8, 8, 8);
  m_layout->setSpacing(6);
  // The trailing stretch keeps frames packed at the top; MakePanel inserts each new frame just
  // before it.
  m_layout->addStretch(1);
  setWidget(content);
  // The model is opened last, once m_layout exists, since MakePanel inserts frames into it.
  m_model.SetOpen(true);
}

CTransferPanelList::~CTransferPanelList() = default;

QPushButton* CTransferPanelList::Button(size_t panel, PanelButton button) const {
  // An out-of-range panel, or any button value the switch does not list, gives null.
  if (panel >= m_panels.size()) return nullptr;
  const PanelWidgets& w = *m_panels[panel];
  switch (button) {
    case PanelButton::Cancel: return w.cancel;
    case PanelButton::Accept: return w.accept;
    case PanelButton::SaveAs: return w.saveAs;
    case PanelButton::Refuse: return w.refuse;
    case PanelButton::Send: return w.send;
  }
  return nullptr;
}

QLabel* CTransferPanelList::Title(size_t panel) const {
  return panel < m_panels.size() ? m_panels[panel]->title : nullptr;
}

void CTransferPanelList::closeEvent(QCloseEvent* event) {
  // The chat window decides: the list does not close itself.
  event->ignore();
  // The model decides what closing means and may ask first through AskClose.
  m_model.Close();
}

void CTransferPanelList::PostToOwner(const PackedMessage& message) {
  // Both owner callbacks are optional; an unset one drops the message or event.
  if (m_owner.post) m_owner.post(message);
}

void CTransferPanelList::SendTransferEvent(uintptr_t event) {
  if (m_owner.sendEvent) m_owner.sendEvent(event);
}

bool CTransferPanelList::AskClose(const std::u16string& text, const std::u16string& caption) {
  // True only when the user answers Yes; any other way out of the box counts as no.
  return m_prompt.MessageBox(parentWidget(), text, caption, platform::ui::MB_YESNO | platform::ui::MB_ICONWARNING) ==
         platform::ui::IDYES;
}

std::optional<std::u16string> CTransferPanelList::PickFolder(const std::u16string& title,
                                                             const std::u16string& initial) {
  return m_prompt.PickFolder(this, title, initial);
}

CTransferPanelList::PanelWidgets* CTransferPanelList::MakePanel(size_t index) {
  auto w = std::make_unique<PanelWidgets>();
  w->frame = new QFrame(widget());
  w->frame->setFrameShape(QFrame::StyledPanel);
  auto* grid = new QGridLayout(w->frame);
  grid->setContentsMargins(8, 6, 8, 6);
  // Column 0 takes the spare width, so the second column hugs the cancel button, the size and the
  // percent.
  grid->setColumnStretch(0, 1);

  w->title = PlainLabel(w->frame);
  w->cancel = new QPushButton(w->frame);
  w->cancel->setFlat(true);
  grid->addWidget(w->title, 0, 0);
  grid->addWidget(w->cancel, 0, 1);

  w->name = PlainLabel(w->frame);
  w->name->setWordWrap(true);
  w->size = PlainLabel(w->frame);
  grid->addWidget(w->name, 1, 0);
  grid->addWidget(w->size, 1, 1);

  w->bar = new QProgressBar(w->frame);
  // The bar runs from 0 to 100 without its own text; the percent label beside it carries the
  // number.
  w->bar->setRange(0, 100);
  w->bar->setTextVisible(false);
  w->bar->setMaximumHeight(12);
  w->percent = PlainLabel(w->frame);
  grid->addWidget(w->bar, 2, 0);
  grid->addWidget(w->percent, 2, 1);

  auto* buttons = new QHBoxLayout();
  w->accept = new QPushButton(w->frame);
  w->saveAs = new QPushButton(w->frame);
  w->refuse = new QPushButton(w->frame);
  w->send = new QPushButton(w->frame);
  w->status = PlainLabel(w->frame);
  // Show hides or shows this label per panel through statusVisible.
  w->status->setText(QStringLiteral("正在处理文件..."));
  for (QWidget* b : {static_cast<QWidget*>(w->accept), static_cast<QWidget*>(w->saveAs),
                     static_cast<QWidget*>(w->refuse), static_cast<QWidget*>(w->send),
                     static_cast<QWidget*>(w->status)})
    buttons->addWidget(b);
  buttons->addStretch(1);
  // The button row spans both grid columns, below the title, name and progress rows.
  grid->addLayout(buttons, 3, 0, 1, 2);

  // Each button is bound to its panel; the model applies the debounce.
  const std::pair<QPushButton*, PanelButton> bindings[] = {{w->cancel, PanelButton::Cancel},
                                                           {w->accept, PanelButton::Accept},
                                                           {w->saveAs, PanelButton::SaveAs},
                                                           {w->refuse, PanelButton::Refuse},
                                                           {w->send, PanelButton::Send}};
  for (const auto& [button, which] : bindings) {
    connect(button, &QPushButton::clicked, this,
            [this, index, which = which] { m_model.Click(index, which, platform::GetTickCount()); });
  }
  // count() - 1 places the frame before the trailing stretch.
  m_layout->insertWidget(m_layout->count() - 1, w->frame);
  w->frame->show();  // a list on screen does not show a new child by itself
  // The frame is appended, so the caller must pass an index equal to the number of frames so far
  // to keep m_panels aligned with the model.
  m_panels.push_back(std::move(w));
  return m_panels.back().get();
}

void CTransferPanelList::Show(size_t index) {
  // Indices without a frame are ignored.
  if (index >= m_panels.size()) return;
  const TransferPanel& p = m_model.Panels()[index];
  PanelWidgets& w = *m_panels[index];
  w.title->setText(Q(p.title));
  w.name->setText(Q(p.name));
  w.size->setText(Q(p.size));
  w.bar->setValue(p.bar);
  w.percent->setText(Q(p.percent));
  Apply(w.cancel, p.cancel);
  Apply(w.accept, p.accept);
  Apply(w.saveAs, p.saveAs);
  Apply(w.refuse, p.refuse);
  Apply(w.send, p.send);
  w.status->setVisible(p.statusVisible);
}

void CTransferPanelList::PanelsAdded(size_t first) {
  // Builds and fills a frame for each panel from first to the model's end; first must equal the
  // number of frames already made.
  for (size_t i = first; i < m_model.Panels().size(); ++i) {
    MakePanel(i);
    Show(i);
  }
}

void CTransferPanelList::PanelChanged(size_t index) { Show(index); }

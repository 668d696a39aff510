/*
 * Puts data views behind IFrameDataView in two ways. A placeholder is a disabled, centred label
 * per pane type that answers the tab messages itself. A real view's widget is moved into the
 * client area, and each message is sent through the message bus to the widget's target, with the
 * view's answer returned.
 */
#include "main_program/frame/ui/frame_views.h"

#include <QLabel>
#include <QVBoxLayout>

#include "main_program/frame/frame_tables.h"
#include "main_program/startup/main_strings.h"
#include "main_program/views/ui/data_view_widget.h"
#include "platform/ui/child.h"

namespace {

class CEmptyDataView final : public IFrameDataView {
 public:
  CEmptyDataView(DWORD type, QWidget* parent) : m_widget(platform::ui::Child<QLabel>(parent)) {
    // A type with no navigation pane gets a label without text.
    const NavigationPaneEntry* pane = FindNavigationPane(type);
    // The object name carries the type number, so type 3 gives view_3.
    m_widget->setObjectName(QStringLiteral("view_%1").arg(type));
    m_widget->setText(pane ? QString::fromStdU16String(LoadMainString(pane->uList)) : QString());
    m_widget->setAlignment(Qt::AlignCenter);
    m_widget->setAutoFillBackground(true);
    m_widget->setBackgroundRole(QPalette::Base);
    // Disabled, so the page takes no input.
    m_widget->setEnabled(false);
  }
  QWidget* Widget() override { return m_widget; }
  LRESULT OnMessage(const wm::PackedMessage& message) override {
    switch (message.msg) {
      case wm::SelectTab::kId:
        // The page only remembers the chosen tab, so that a later GetTab returns it.
        m_tab = wm::SelectTab::Unpack(message.wParam, message.lParam).tab;
        return wm::SelectTab::kDone;
      case wm::GetTab::kId:
        // A null out pointer is skipped; the answer is 1 either way.
        if (int* tab = wm::GetTab::Unpack(message.wParam, message.lParam).tab) *tab = int(m_tab);
        return 1;
      case wm::IsListTab::kId:
        // Every tab counts as a list tab, which keeps the sort combos enabled over an empty page.
        return 1;
      default:
        // Any other message is answered with 0.
        return 0;
    }
  }
  platform::ui::CommandMap* Commands() override { return nullptr; }
  bool IsPlaceholder() const override { return true; }

 private:
  QLabel* m_widget;
  DWORD m_tab = 0;
};

class CDataViewWindow final : public IFrameDataView {
 public:
  CDataViewWindow(DataViewWidget* widget, platform::ui::MessageBus& bus) : m_widget(widget), m_bus(bus) {}
  QWidget* Widget() override { return m_widget; }
  LRESULT OnMessage(const wm::PackedMessage& message) override {
    LRESULT result = 0;
    // The bus writes the view's answer into result; it stays 0 if nothing answers.
    m_bus.Send(m_widget->Target(), message.msg, message.wParam, message.lParam, {}, &result);
    return result;
  }
  platform::ui::CommandMap* Commands() override { return &m_widget->Commands(); }
  void InitialUpdate() override { m_widget->InitialUpdate(); }
  void OnActivate() override { m_widget->View().OnSetFocus(); }
  void OnDocumentUpdate(intptr_t hint) override { m_widget->OnDocumentUpdate(hint); }

 private:
  DataViewWidget* m_widget;
  platform::ui::MessageBus& m_bus;
};

}  // namespace

std::unique_ptr<IFrameDataView> AdoptDataViewWidget(std::unique_ptr<DataViewWidget> widget, QWidget* parent,
                                                    platform::ui::MessageBus& bus) {
  // A null widget gives a null view, which CreateView treats as a failure.
  if (!widget) return nullptr;
  widget->setParent(parent);
  return std::make_unique<CDataViewWindow>(widget.release(), bus);  // Qt's object tree owns the widget now
}

std::unique_ptr<IFrameDataView> CreateEmptyDataView(DWORD type, QWidget* parent) {
  return std::make_unique<CEmptyDataView>(type, parent);
}

// The transfer panel list of a chat window: a scroll area that grows with its panels, one
// frame per file, each button bound to its own panel. The model decides; this widget only
// shows it and hands it the clicks (with the tick count, for the list-wide debounce).
#pragma once

#include <QScrollArea>

#include <functional>
#include <memory>
#include <vector>

#include "transfer_program/chat/panel_list_model.h"

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace platform::ui {
class IPrompt;
}

class CTransferPanelList final : public QScrollArea, private IPanelListHost {
  Q_OBJECT

 public:
  struct Owner {
    // A request posted to the chat window.
    std::function<void(const PackedMessage& message)> post;
    // WM_TRANSFER_EVENT 0 or 1, handled at once.
    std::function<void(uintptr_t event)> sendEvent;
  };

  CTransferPanelList(platform::ui::IPrompt& prompt, Owner owner, std::u16string receiveFolder,
                     QWidget* parent = nullptr);
  ~CTransferPanelList() override;

  PanelListModel& Model() { return m_model; }
  // A panel's buttons, for tests and screenshots.
  QPushButton* Button(size_t panel, PanelButton button) const;
  QLabel* Title(size_t panel) const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  struct PanelWidgets;

  void PostToOwner(const PackedMessage& message) override;
  void SendTransferEvent(uintptr_t event) override;
  bool AskClose(const std::u16string& text, const std::u16string& caption) override;
  std::optional<std::u16string> PickFolder(const std::u16string& title, const std::u16string& initial) override;
  void PanelsAdded(size_t first) override;
  void PanelChanged(size_t index) override;

  PanelWidgets* MakePanel(size_t index);
  void Show(size_t index);

  platform::ui::IPrompt& m_prompt;
  const Owner m_owner;
  PanelListModel m_model;
  QVBoxLayout* m_layout = nullptr;
  std::vector<std::unique_ptr<PanelWidgets>> m_panels;
};

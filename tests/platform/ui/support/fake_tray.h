// A notification area for tests: it shows nothing, records the icon and the tip, and lets
// the test click the icon.
#pragma once

#include <QIcon>
#include <QString>
#include <functional>

#include "platform/ui/tray.h"

namespace testing_support {

class FakeTrayBackend : public platform::ui::ITrayBackend {
 public:
  bool IsAvailable() override { return available; }
  bool Show(const QIcon& icon, const QString& tip, std::function<void(UINT event)> activated) override {
    if (!available) return false;
    shown = true;
    this->icon = icon;
    this->tip = tip;
    m_activated = std::move(activated);
    ++iconChanges;
    return true;
  }
  void SetIcon(const QIcon& icon) override {
    this->icon = icon;
    ++iconChanges;
  }
  void Hide() override {
    shown = false;
    m_activated = nullptr;
  }
  // A click on the icon, as the desktop reports it.
  void Click(UINT event) {
    if (m_activated) m_activated(event);
  }

  bool available = true;
  bool shown = false;
  QIcon icon;
  QString tip;
  int iconChanges = 0;

 private:
  std::function<void(UINT event)> m_activated;
};

}  // namespace testing_support

// Tray: a program's icon in the desktop's notification area, behind a seam so that tests
// run with a fake. An icon has an id, a tip, a menu and a picture that may be swapped (a
// blinking icon); its clicks reach the owner as the window messages a tray callback
// carries (WM_LBUTTONDBLCLK, WM_RBUTTONUP).
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "platform/base/types.h"

class QMenu;
class QSystemTrayIcon;

namespace platform::ui {

inline constexpr UINT kTrayLeftDoubleClick = 0x203;  // WM_LBUTTONDBLCLK
inline constexpr UINT kTrayRightButtonUp = 0x205;    // WM_RBUTTONUP
inline constexpr UINT kTrayLeftButtonUp = 0x202;     // WM_LBUTTONUP

// The notification area itself.
class ITrayBackend {
 public:
  virtual ~ITrayBackend() = default;
  // False where the desktop shows no notification area.
  virtual bool IsAvailable() = 0;
  // Shows the icon; `activated` receives the click messages.
  virtual bool Show(const QIcon& icon, const QString& tip, std::function<void(UINT event)> activated) = 0;
  virtual void SetIcon(const QIcon& icon) = 0;
  virtual void Hide() = 0;
};

// QSystemTrayIcon. The tray menu is shown by the owner on a right click, so that the owner
// decides where and when.
class SystemTrayBackend final : public ITrayBackend {
 public:
  SystemTrayBackend();
  ~SystemTrayBackend() override;
  bool IsAvailable() override;
  bool Show(const QIcon& icon, const QString& tip, std::function<void(UINT event)> activated) override;
  void SetIcon(const QIcon& icon) override;
  void Hide() override;

 private:
  std::unique_ptr<QSystemTrayIcon> m_icon;
};

class Tray {
 public:
  // `backend` outlives the tray. `notify(id, event)` runs on the GUI thread.
  Tray(ITrayBackend& backend, UINT id, std::function<void(UINT id, UINT event)> notify);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  bool IsAvailable() { return m_backend.IsAvailable(); }
  // False (and nothing shown) without a notification area.
  bool Add(const QIcon& icon, const QString& tip);
  // Swaps the picture of an added icon.
  void SetIcon(const QIcon& icon);
  void Remove();
  bool IsAdded() const { return m_added; }
  UINT Id() const { return m_id; }
  QString Tip() const { return m_tip; }

 private:
  ITrayBackend& m_backend;
  UINT m_id;
  std::function<void(UINT, UINT)> m_notify;
  QString m_tip;
  bool m_added = false;
};

}  // namespace platform::ui

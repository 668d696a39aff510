/*
 * Connects a Tray to the notification area. Tray keeps the added state and forwards Add, SetIcon
 * and Remove to its backend. SystemTrayBackend owns one QSystemTrayIcon and turns its activation
 * reasons into the click message values passed to the callback Tray gave it.
 */
#include "platform/ui/tray.h"

#include <QSystemTrayIcon>

namespace platform::ui {

SystemTrayBackend::SystemTrayBackend() = default;
SystemTrayBackend::~SystemTrayBackend() = default;

bool SystemTrayBackend::IsAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool SystemTrayBackend::Show(const QIcon& icon, const QString& tip, std::function<void(UINT event)> activated) {
  if (!IsAvailable()) return false;
  // A second Show replaces and destroys the earlier icon.
  m_icon = std::make_unique<QSystemTrayIcon>(icon);
  m_icon->setToolTip(tip);
  // The icon is the connection's context object, so the connection goes away when Hide destroys
  // the icon.
  QObject::connect(m_icon.get(), &QSystemTrayIcon::activated, m_icon.get(),
                   [activated = std::move(activated)](QSystemTrayIcon::ActivationReason reason) {
                     if (!activated) return;
                     switch (reason) {
                       case QSystemTrayIcon::DoubleClick:
                         activated(kTrayLeftDoubleClick);
                         break;
                       case QSystemTrayIcon::Context:
                         activated(kTrayRightButtonUp);
                         break;
                       case QSystemTrayIcon::Trigger:
                         activated(kTrayLeftButtonUp);
                         break;
                       // Other reasons, such as a middle click, are not passed on.
                       default:
                         break;
                     }
                   });
  m_icon->show();
  return true;
}

void SystemTrayBackend::SetIcon(const QIcon& icon) {
  if (m_icon) m_icon->setIcon(icon);
}

void SystemTrayBackend::Hide() { m_icon.reset(); }

Tray::Tray(ITrayBackend& backend, UINT id, std::function<void(UINT id, UINT event)> notify)
    : m_backend(backend), m_id(id), m_notify(std::move(notify)) {}

Tray::~Tray() { Remove(); }

bool Tray::Add(const QIcon& icon, const QString& tip) {
  // A second Add keeps the first icon and tip.
  if (m_added) return true;
  m_tip = tip;
  // The callback captures this. With SystemTrayBackend, Remove in the destructor destroys the icon
  // that holds it.
  m_added = m_backend.Show(icon, tip, [this](UINT event) {
    if (m_notify) m_notify(m_id, event);
  });
  return m_added;
}

void Tray::SetIcon(const QIcon& icon) {
  if (m_added) m_backend.SetIcon(icon);
}

void Tray::Remove() {
  if (!m_added) return;
  // The flag is cleared before Hide so that a repeated Remove does nothing.
  m_added = false;
  m_backend.Hide();
}

}  // namespace platform::ui

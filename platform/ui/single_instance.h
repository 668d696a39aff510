// One running copy of a program per user: the first copy listens on a local socket named
// from the program's title and the user id; a later copy sends it "activate" and quits.
// The first copy holds the title's InstanceLock for its life (released by the kernel when
// it dies), so two copies starting at once cannot both become the first. The socket lies
// beside the lock, in the folder of the user's own names (platform/proc/instance_lock.h).
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <string>

#include "platform/proc/instance_lock.h"

class QWidget;

namespace platform::ui {

class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  explicit SingleInstance(const std::u16string& title, QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when this process is the first copy (it then listens); false when another copy
  // holds the title and was told to activate.
  bool Claim();

  // The socket path for a title (in InstanceLock::Folder(), by user id and title hash);
  // empty when there is no such folder.
  static QString ServerName(const std::u16string& title);

 signals:
  // A later copy asked the first to come forward.
  void activated();

 private:
  bool SendActivate();

  platform::InstanceLock m_lock;
  QString m_name;
  bool m_first = false;
  QLocalServer m_server;
};

// Shows a window normal (not minimised or hidden), raises and activates it.
void RestoreAndRaise(QWidget* window);

}  // namespace platform::ui

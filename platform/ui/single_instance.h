// One running copy of a program per user: the first copy listens on a local socket named
// from the program's title and the user id; a later copy sends it "activate" and quits.
// The first copy holds a lock on a file beside the socket for its life (released by the
// kernel when it dies), so two copies starting at once cannot both become the first.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <string>

#include "platform/fs/unique_fd.h"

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

  // The socket path for a title (in the kernel-object folder, by user id and title hash).
  static QString ServerName(const std::u16string& title);

 signals:
  // A later copy asked the first to come forward.
  void activated();

 private:
  bool SendActivate();

  QString m_name;
  platform::UniqueFd m_lockFd;
  QLocalServer m_server;
};

// Shows a window normal (not minimised or hidden), raises and activates it.
void RestoreAndRaise(QWidget* window);

}  // namespace platform::ui

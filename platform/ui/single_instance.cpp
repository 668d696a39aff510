#include "platform/ui/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QThread>
#include <QWidget>
#include <utility>

#include "platform/base/convert.h"
#include "platform/crypto/sha256.h"
#include "platform/fs/roots.h"

namespace platform::ui {

namespace {

constexpr QByteArrayView kActivate = "activate\n";
constexpr int kConnectDeadlineMs = 5000;

// The title as 16 hex digits of its SHA-256: any title, a socket path of bounded length.
QString TitleKey(const std::u16string& title) {
  const std::string bytes = Utf16ToUtf8(title);
  BYTE digest[kSha256DigestSize] = {};
  if (!Sha256Digest(bytes.data(), bytes.size(), digest)) return QStringLiteral("0000000000000000");
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), 8).toHex());
}

}  // namespace

QString SingleInstance::ServerName(const std::u16string& title) {
  QString folder = QString::fromStdString(KernelObjectDirectory());
  if (!QDir().mkpath(folder)) folder = QDir::tempPath();
  return QStringLiteral("%1/instance-%2-%3").arg(folder, QString::number(getuid()), TitleKey(title));
}

SingleInstance::SingleInstance(const std::u16string& title, QObject* parent)
    : QObject(parent), m_name(ServerName(title)) {
  connect(&m_server, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        while (socket->canReadLine()) {
          if (socket->readLine() == kActivate) emit activated();
        }
        if (socket->bytesAvailable() > 64) socket->abort();  // no such line is that long
      });
    }
  });
}

SingleInstance::~SingleInstance() {
  m_server.close();  // before the lock goes with m_lockFd
}

bool SingleInstance::Claim() {
  if (m_lockFd.Valid()) return true;
  QByteArray lockPath = (m_name + QStringLiteral(".lock")).toUtf8();
  platform::UniqueFd fd(open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.Valid() && flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
    m_lockFd = std::move(fd);
    QLocalServer::removeServer(m_name);  // a socket left by a copy that died
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    m_server.listen(m_name);
    return true;
  }
  fd.Reset();
  SendActivate();
  return false;
}

bool SingleInstance::SendActivate() {
  // The first copy may hold the lock and not listen yet: retry until the deadline.
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < kConnectDeadlineMs) {
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (socket.waitForConnected(500)) {
      socket.write(kActivate.data(), kActivate.size());
      bool sent = socket.waitForBytesWritten(1000);
      socket.disconnectFromServer();
      return sent;
    }
    QThread::msleep(20);
  }
  return false;
}

void RestoreAndRaise(QWidget* window) {
  if (!window) return;
  window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace platform::ui

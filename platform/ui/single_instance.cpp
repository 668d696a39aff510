#include "platform/ui/single_instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QThread>
#include <QWidget>
#include <cerrno>

#include "platform/base/convert.h"
#include "platform/crypto/sha256.h"
#include "platform/fs/file_system_identity.h"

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

// True when nothing lies at `path` or a socket of the caller's own: a copy of the user's
// that died left it. Anything else (only possible in the shared fallback folder) is left
// alone, and the copy then does not listen.
bool IsOwnSocketOrMissing(const QString& path) {
  struct stat st;
  if (::lstat(path.toLocal8Bit().constData(), &st) != 0) return errno == ENOENT;
  return S_ISSOCK(st.st_mode) && st.st_uid == platform::CurrentFileSystemUid();
}

}  // namespace

QString SingleInstance::ServerName(const std::u16string& title) {
  const std::string folder = InstanceLock::Folder();
  if (folder.empty()) return {};
  return QStringLiteral("%1/instance-%2-%3")
      .arg(QString::fromStdString(folder), QString::number(getuid()), TitleKey(title));
}

SingleInstance::SingleInstance(const std::u16string& title, QObject* parent)
    : QObject(parent), m_lock(title), m_name(ServerName(title)) {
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
  m_server.close();  // before the lock goes with m_lock
}

bool SingleInstance::Claim() {
  if (m_first) return true;
  if (!m_lock.Acquire()) {
    SendActivate();
    return false;
  }
  m_first = true;
  if (!m_name.isEmpty() && IsOwnSocketOrMissing(m_name)) {
    QLocalServer::removeServer(m_name);  // a socket left by a copy that died
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    m_server.listen(m_name);
  }
  return true;
}

bool SingleInstance::SendActivate() {
  if (m_name.isEmpty()) return false;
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

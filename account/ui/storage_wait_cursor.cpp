#include "account/ui/storage_wait_cursor.h"

#include <QCursor>
#include <QGuiApplication>
#include <QThread>

CStorageWaitCursor::~CStorageWaitCursor() {
  if (m_cWaits > 0) QGuiApplication::restoreOverrideCursor();
}

void CStorageWaitCursor::StorageWaitBegins() { Report(+1); }

void CStorageWaitCursor::StorageWaitEnds() { Report(-1); }

void CStorageWaitCursor::Report(int step) {
  if (QThread::currentThread() == thread()) {
    Count(step);
    return;
  }
  // Queued in order behind the same thread's earlier report, so a wait's end follows its begin.
  QMetaObject::invokeMethod(this, [this, step] { Count(step); }, Qt::QueuedConnection);
}

void CStorageWaitCursor::Count(int step) {
  if (step > 0 && m_cWaits++ == 0) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  if (step < 0 && m_cWaits > 0 && --m_cWaits == 0) QGuiApplication::restoreOverrideCursor();
}

// The wait cursor while a program's lock of an account waits for another holder. A wait of
// the GUI thread sets it at once and restores it when the wait ends: the thread blocks in
// between, and nothing here draws or runs events. A wait of another thread (a view's loader)
// reaches the GUI thread through its event loop, which stays free meanwhile. Overlapping
// waits keep one cursor until the last ends.
#pragma once

#include <QObject>

#include "account/storage_lock_wait.h"

class CStorageWaitCursor final : public QObject, public IStorageWaitSink {
 public:
  // Made on the GUI thread.
  CStorageWaitCursor() = default;
  // Restores the cursor where a wait still shows it; a report still queued is dropped.
  ~CStorageWaitCursor() override;
  CStorageWaitCursor(const CStorageWaitCursor&) = delete;
  CStorageWaitCursor& operator=(const CStorageWaitCursor&) = delete;

  void StorageWaitBegins() override;
  void StorageWaitEnds() override;

  // GUI thread: the waits the cursor shows now.
  int Waits() const { return m_cWaits; }

 private:
  // GUI thread: counts a wait in (+1) or out (-1), setting or restoring the cursor at zero.
  void Count(int step);
  void Report(int step);

  int m_cWaits = 0;
};

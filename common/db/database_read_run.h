// IDataBaseReadRun: a table's reads taken in runs under one hold of its lock, so that a
// scan over many records (an export) pays for the lock once a run rather than once a
// read. Begin and End pair up on one thread and nest; between them the table's other
// users wait, so a run is kept short. A table without it is read call by call.
#pragma once

#include "platform/base/unknown.h"

inline constexpr IID IID_IDataBaseReadRun = platform::MakeGuid("{8FD26FDE-6546-45BD-9C95-19C3147B94E7}");

struct IDataBaseReadRun : IUnknown {
  virtual void BeginReadRun() = 0;
  virtual void EndReadRun() = 0;
};

// A table's read run for as long as it lives (none for a table without one); Renew lets
// the table's other users in between two runs.
class DataBaseReadRun {
 public:
  explicit DataBaseReadRun(IUnknown* table) {
    if (table) table->QueryInterface(IID_IDataBaseReadRun, reinterpret_cast<void**>(m_pRun.Put()));
    if (m_pRun) m_pRun->BeginReadRun();
  }
  ~DataBaseReadRun() {
    if (m_pRun) m_pRun->EndReadRun();
  }
  DataBaseReadRun(const DataBaseReadRun&) = delete;
  DataBaseReadRun& operator=(const DataBaseReadRun&) = delete;

  void Renew() {
    if (!m_pRun) return;
    m_pRun->EndReadRun();
    m_pRun->BeginReadRun();
  }

 private:
  platform::ComPtr<IDataBaseReadRun> m_pRun;
};

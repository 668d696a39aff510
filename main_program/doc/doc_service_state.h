// CDocServiceState: what the account's events and the service's presence leave for the
// GUI: the dirty flags of the record sources, the synchronisation bits, the pending login
// and synchronisation states and the online flag. It holds the three event handlers that
// set them, the check for the running service and the request for a synchronisation.
//
// Threads and locks: no lock. The handlers run on the storage library's listener thread
// and only store single atomics or post to the sink; they never touch the storage or wait
// for the GUI. The GUI thread reads and resets the atomics and takes a pending state with
// exchange(-1), so a later state replaces one not yet shown and none is torn. Only the
// listener thread writes the sync bits.
#pragma once

#include <atomic>

#include "common/interfaces/service_storage_interface.h"
#include "main_program/doc/vantyx_doc_sink.h"

// Sync bits.
enum : DWORD {
  SYNC_CONTACT_DONE = 0x01,
  SYNC_SMS_DONE = 0x02,
  SYNC_CALL_LOG_DONE = 0x04,
  SYNC_FAILED = 0x08,
  SYNC_RUNNING = 0x10,
  SYNC_CONFLICT = 0x20,
  SYNC_ALL_DONE = SYNC_CONTACT_DONE | SYNC_SMS_DONE | SYNC_CALL_LOG_DONE,
};

// Pending states (-1: nothing pending).
enum : LONG {
  PENDING_NONE = -1,
  PENDING_LOGIN = 0,
  PENDING_LOGOUT = 1,
  PENDING_SYNC_RUNNING = 0,
  PENDING_SYNC_FINISHED = 1,
  PENDING_SYNC_FAILED = 2,
  PENDING_SYNC_CONFLICT = 3,
};

// Strings of the main program's table.
enum : UINT {
  IDS_SYNC_RUNNING = 656,
  IDS_SYNC_FINISHED = 657,
  IDS_SYNC_FAILED = 659,
  IDS_SYNC_CONFLICT = 672,
  IDS_PASSWORD_CHANGED_ELSEWHERE = 681,
  IDS_COMPUTER_ADDED_ELSEWHERE = 688,
};

class CDocServiceState {
 public:
  // `sink` outlives the state.
  explicit CDocServiceState(IVantyxDocSink* sink) : m_pSink(sink) {}
  CDocServiceState(const CDocServiceState&) = delete;
  CDocServiceState& operator=(const CDocServiceState&) = delete;

  // The handlers of the account's events, with this state as their context. Registered on
  // a newly bound storage; removed before the storage is released or this state goes.
  void Register(IServiceStorage* storage);
  void Unregister(IServiceStorage* storage);

  // Shows whether the account's service runs (its running mutex exists) and marks the
  // account online when it does. Nothing without a storage.
  void CheckServiceRunning(IServiceStorage* storage);
  // Asks every listener of the account for a synchronisation.
  HRESULT RequestSynchronization(IServiceStorage* storage);

  // The dirty flag of an SMS, call-log or contact source; null for the other types. 0 when
  // clean; else one more than the bind count (NoteBind) the event that set it saw.
  std::atomic<LONG>* DirtyFlag(DWORD type);
  // Counts a bind of the storage, as it starts: a flag set before it says nothing that bind
  // has not read (WasBoundSince).
  void NoteBind() { m_lBinds.fetch_add(1); }
  // Whether the storage was bound since the event that set a dirty flag to `dirty`.
  bool WasBoundSince(LONG dirty) const { return dirty != 0 && dirty - 1 != m_lBinds.load(); }
  LONG TakePendingLogin() { return m_lPendingLogin.exchange(PENDING_NONE); }
  LONG TakePendingSync() { return m_lPendingSync.exchange(PENDING_NONE); }
  LONG PendingLoginState() const { return m_lPendingLogin.load(); }
  LONG PendingSyncState() const { return m_lPendingSync.load(); }
  bool HasPendingState() const {
    return m_lPendingLogin.load() != PENDING_NONE || m_lPendingSync.load() != PENDING_NONE;
  }
  BOOL IsOnline() const { return m_bOnline.load(); }
  void SetOnline(BOOL online) { m_bOnline.store(online); }
  DWORD SyncBits() const { return m_dwSyncBits.load(); }

 private:
  static HRESULT StorageEventHandler(void* context, IEvent* event);
  static HRESULT StatusEventHandler(void* context, IEvent* event);
  static HRESULT SyncEventHandler(void* context, IEvent* event);
  static PFN_EVENT_HANDLER HandlerOf(int handler);

  IVantyxDocSink* m_pSink;
  std::atomic<LONG> m_bDirtyCallLog{0};
  std::atomic<LONG> m_bDirtySms{0};
  std::atomic<LONG> m_bDirtyContact{0};
  std::atomic<LONG> m_lBinds{0};
  std::atomic<DWORD> m_dwSyncBits{0};
  std::atomic<BOOL> m_bOnline{FALSE};
  std::atomic<LONG> m_lPendingLogin{PENDING_NONE};
  std::atomic<LONG> m_lPendingSync{PENDING_NONE};
};

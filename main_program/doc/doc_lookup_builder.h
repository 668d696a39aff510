// CDocLookupBuilder: the contact look-ups (the key filter and the number index) built apart
// on a worker after a bind, and swapped in whole. The document binds the storage again on the
// GUI thread in one short step and starts a build here, so that a finished synchronisation
// over many contacts never stops the window.
//
// A build reads the contacts in slices: each slice takes the views' lock and the storage's
// read lock for at most kSliceMs, opens the contacts again (the storage may have been bound
// again in between), reads its records into the new filter and index, and lets both locks go
// before the next; the new tables are made between slices, under no lock. Records appended
// meanwhile are read too; fewer records than it began with start it again. The last slice hands the filter and index to the document's install under
// the same views' lock, so the views see the old look-ups or the new ones, never part of one.
//
// Generations: Start and Cancel move the generation on under the views' lock; a build whose
// generation moved on is dropped at its next slice and never installed, so a second bind
// supersedes a build in flight, and a build on the GUI thread (Cancel) is never overwritten.
// Pending() is true from a Start until its build is installed, or fails, or is cancelled.
//
// Threads: the worker list has a mutex of its own; Stop (never under the views' lock) stops
// and joins every worker, before what the install touches is gone.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "main_program/doc/doc_account_storage.h"
#include "main_program/doc/key_filter.h"
#include "platform/sync/critical_section.h"

class CDocLookupBuilder {
 public:
  static constexpr DWORD kSliceMs = 10;
  static constexpr DWORD kSliceStep = 16;

  // A whole build, under the views' lock: puts the filter (null where its build failed) and
  // the index (null where there is no contacts database: the one in use stays) in use, and
  // leaves the ones they replace in the arguments, let go of after the views' lock.
  using Install = std::function<void(platform::ComPtr<CContactKeyFilter>&, platform::ComPtr<CHashKeyStore>&)>;

  // `storage` and `viewsLock` outlive the builder; `install` is called on a worker.
  CDocLookupBuilder(CDocAccountStorage& storage, platform::CriticalSection& viewsLock, Install install)
      : m_storage(storage), m_viewsLock(viewsLock), m_install(std::move(install)) {}
  ~CDocLookupBuilder() { Stop(); }
  CDocLookupBuilder(const CDocLookupBuilder&) = delete;
  CDocLookupBuilder& operator=(const CDocLookupBuilder&) = delete;

  // Under the views' lock, after a bind: drops a build in flight and starts a new one.
  void Start();
  // Under the views' lock: drops a build in flight (the look-ups were built on the GUI thread).
  void Cancel();
  // Whether a started build has not been installed yet.
  bool Pending() const { return m_bPending.load(); }
  // Stops and joins every worker; never under the views' lock.
  void Stop();

 private:
  struct Build;
  void Run(unsigned generation, std::shared_ptr<std::atomic<bool>> done);
  // One slice under both locks; true when the build ended (installed, dropped or failed).
  bool Slice(Build& build, unsigned generation);
  void End(unsigned generation);

  CDocAccountStorage& m_storage;
  platform::CriticalSection& m_viewsLock;
  Install m_install;
  std::atomic<unsigned> m_nGeneration{0};
  std::atomic<bool> m_bPending{false};
  std::atomic<bool> m_bStop{false};
  std::mutex m_lock;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> m_workers;
};

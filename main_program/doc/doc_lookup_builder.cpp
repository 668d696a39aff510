#include "main_program/doc/doc_lookup_builder.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "common/interfaces/storage_lock.h"
#include "common/trace/trace.h"
#include "main_program/doc/doc_contacts.h"
#include "main_program/doc/vantyx_doc_sink.h"

using platform::ComPtr;

namespace {

constexpr DWORD kNone = DWORD(-1);

void TraceException(const char16_t* where) {
  TraceOutput(TRACE_LOGFILE | TRACE_DEBUGGER, TRACE_LEVEL_ALWAYS, u"%s exception\r\n", where);
}

}  // namespace

struct CDocLookupBuilder::Build {
  ComPtr<CContactKeyFilter> filter;
  ComPtr<CHashKeyStore> index;
  HRESULT filterResult = S_OK;
  HRESULT indexResult = S_OK;
  DWORD records = 0;  // what the build began with
  DWORD next = 0;
  bool begun = false;
  DWORD wanted = kNone;  // the record count a slice found, for a begin outside the locks

  void Begin(DWORD count) {
    *this = Build{};
    begun = true;
    records = count;
    filter = ComPtr<CContactKeyFilter>::Attach(new (std::nothrow) CContactKeyFilter);
    filterResult = filter ? filter->Begin(count) : E_OUTOFMEMORY;
    index = CDocContacts::NewIndex(count);
    indexResult = index ? S_OK : E_OUTOFMEMORY;
  }
};

void CDocLookupBuilder::Start() {
  m_viewsLock.AssertHeld();
  const unsigned generation = m_nGeneration.fetch_add(1) + 1;
  m_bPending.store(true);
  std::lock_guard<std::mutex> guard(m_lock);
  // Workers that ended are joined here: they hold no lock any more. One still running drops
  // its build at its next slice.
  for (auto it = m_workers.begin(); it != m_workers.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = m_workers.erase(it);
    } else {
      ++it;
    }
  }
  m_bStop.store(false);
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    m_workers.push_back(Worker{std::thread(&CDocLookupBuilder::Run, this, generation, done), done});
  } catch (...) {
    TraceException(u"CDocLookupBuilder::Start");
    End(generation);
  }
}

void CDocLookupBuilder::Cancel() {
  m_viewsLock.AssertHeld();
  m_nGeneration.fetch_add(1);
  m_bPending.store(false);
}

void CDocLookupBuilder::Stop() {
  std::vector<Worker> workers;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bStop.store(true);
    workers.swap(m_workers);
  }
  for (Worker& worker : workers) worker.thread.join();
}

void CDocLookupBuilder::End(unsigned generation) {
  if (m_nGeneration.load() == generation) m_bPending.store(false);
}

void CDocLookupBuilder::Run(unsigned generation, std::shared_ptr<std::atomic<bool>> done) {
  try {
    // Declared outside the slices: what an install replaced is let go of here, after the locks.
    Build build;
    while (!m_bStop.load() && !Slice(build, generation)) {
      if (build.wanted != kNone) build.Begin(build.wanted);
      // Long enough for a GUI thread woken by the unlock to take the lock before the next slice.
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } catch (...) {
    TraceException(u"CDocLookupBuilder::Run");
    platform::AutoLock views(m_viewsLock);
    End(generation);
  }
  done->store(true);
}

bool CDocLookupBuilder::Slice(Build& build, unsigned generation) {
  using Clock = std::chrono::steady_clock;
  platform::AutoLock views(m_viewsLock);
  // One deadline for all the slice holds the lock: the contacts' opening counts too.
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kSliceMs);
  if (m_nGeneration.load() != generation) return true;
  CStorageLockGuard lock(&m_storage, StorageLockMode::kRead);
  if (!lock.Locked()) {
    // The look-ups in use stay, as a rebuild on the GUI thread leaves them without the lock.
    End(generation);
    return true;
  }
  auto contacts = ComPtr<CLocalDataBase>::Attach(m_storage.OpenLocalDataBase(FALSE, DOC_SOURCE_CONTACT));
  if (!contacts) {
    // No contacts: no filter, and the index in use stays.
    build = Build{};
    m_install(build.filter, build.index);
    End(generation);
    return true;
  }
  const DWORD records = contacts->GetRecordCount();
  if (!build.begun || records < build.records) {
    // The tables are made (and a build begun again is let go of) outside the locks: for many
    // contacts that takes longer than a slice.
    build.wanted = records;
    return false;
  }
  // At least one step a slice, however long the opening took.
  do {
    const DWORD last = std::min(records, build.next + kSliceStep);
    for (; build.next < last; ++build.next) {
      if (SUCCEEDED(build.filterResult)) build.filterResult = build.filter->AddRecord(contacts.Get(), build.next);
      if (SUCCEEDED(build.indexResult))
        build.indexResult = CDocContacts::IndexInto(build.index.Get(), contacts.Get(), build.next);
    }
  } while (build.next < records && !m_bStop.load() && Clock::now() < end);
  if (build.next < records) return m_bStop.load();
  // Whole: a filter whose build failed answers nothing, as one built on the GUI thread; an
  // index keeps what it indexed before a failure.
  if (FAILED(build.filterResult)) build.filter.Reset();
  contacts = nullptr;
  m_install(build.filter, build.index);
  End(generation);
  return true;
}

#include "main_program/views/data_view_loader.h"

#include <chrono>

#include "common/trace/trace.h"
#include "main_program/views/data_view.h"

using platform::ComPtr;

namespace {

void TraceException(const char16_t* where) {
  TraceOutput(TRACE_LOGFILE | TRACE_DEBUGGER, TRACE_LEVEL_ALWAYS, u"%s exception\r\n", where);
}

// Lets go of a tab's claim however its build ends.
class Claimed {
 public:
  explicit Claimed(std::atomic<bool>& claim) : m_claim(claim) {}
  ~Claimed() { m_claim.store(false); }
  Claimed(const Claimed&) = delete;
  Claimed& operator=(const Claimed&) = delete;

 private:
  std::atomic<bool>& m_claim;
};

}  // namespace

void CDataViewLoader::Start() {
  std::lock_guard<std::mutex> guard(m_lock);
  // Loaders that ended are joined here; one still running stays.
  for (auto it = m_loaders.begin(); it != m_loaders.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = m_loaders.erase(it);
    } else {
      ++it;
    }
  }
  m_bStop.store(false);
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    m_loaders.push_back(Loader{std::thread(&CDataViewLoader::Run, this, done), done});
  } catch (...) {
    TraceException(u"CDataViewLoader::Start");
  }
}

void CDataViewLoader::Stop() {
  std::vector<Loader> loaders;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bStop.store(true);
    loaders.swap(m_loaders);
  }
  for (Loader& loader : loaders) loader.thread.join();
}

LONG CDataViewLoader::Claim() {
  const DWORD count = m_view.m_cTabs;
  const LONG current = m_view.m_nCurrentTab.load();
  for (DWORD i = 0; i <= count; ++i) {
    // The current tab first, then every tab in order.
    const LONG tab = i == 0 ? current : LONG(i - 1);
    if (tab < 0 || DWORD(tab) >= count || !m_view.NeedsBuild(DWORD(tab))) continue;
    bool unclaimed = false;
    if (m_view.Tab(DWORD(tab)).bClaimed.compare_exchange_strong(unclaimed, true)) return tab;
  }
  return -1;
}

void CDataViewLoader::Run(std::shared_ptr<std::atomic<bool>> done) {
  try {
    while (!m_bStop.load()) {
      const LONG tab = Claim();
      if (tab < 0) break;
      Claimed claim(m_view.Tab(DWORD(tab)).bClaimed);
      Build(DWORD(tab));
    }
  } catch (...) {
    TraceException(u"CDataViewLoader::Run");
  }
  done->store(true);
}

std::unique_ptr<CDataViewBuild> CDataViewLoader::ReadAll(DWORD tab, unsigned generation) {
  std::unique_ptr<CDataViewBuild> build;
  for (;;) {
    if (m_bStop.load()) return nullptr;
    switch (ReadSlice(tab, generation, build)) {
      case SLICE_DROPPED:
        return nullptr;
      case SLICE_LAST:
        return build;
      case SLICE_WAITING:
        // The look-ups take seconds at most; the GUI thread meanwhile shows the last rows.
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitMs));
        break;
      default:
        // Long enough for a GUI thread woken by the unlock to take the lock before the next slice.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        break;
    }
  }
}

CDataViewLoader::SliceResult CDataViewLoader::ReadSlice(DWORD tab, unsigned generation,
                                                        std::unique_ptr<CDataViewBuild>& build) {
  using Clock = std::chrono::steady_clock;
  DataViewTab& t = m_view.Tab(tab);
  IDataViewDocument* doc = m_view.Doc();
  platform::AutoLock views(doc->ViewsLock());
  // One deadline for all the slice holds the lock: the database's opening counts too.
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kSliceMs);
  if (t.nBuild.load() != generation || !m_view.NeedsBuild(tab)) return SLICE_DROPPED;
  // The contact look-ups of a new binding are being built: rows read now would be judged and
  // named by the old ones. The build waits, reading nothing, until they are in.
  if (doc->LookupsPending()) return SLICE_WAITING;
  CDocStorageLock storage(doc, StorageLockMode::kRead);
  // Opened again for each slice: the storage may have been bound again in between.
  auto database = ComPtr<IDataBase>::Attach(doc->GetDataSource(m_view.DataType()));
  const DWORD records = database ? database->GetRecordCount() : 0;
  // Records added since the build began wait for the next reload, which their event brings;
  // fewer records than it began with start it again.
  if (!build || records < build->Records()) build = m_view.NewBuild(tab, nullptr, records);
  if (!build) return SLICE_DROPPED;
  // At least one step a slice, however long the opening took.
  do {
    build->Read(database.Get(), build->Next() + kSliceStep);
  } while (!build->Done() && !m_bStop.load() && Clock::now() < end);
  return build->Done() ? SLICE_LAST : SLICE_READ;
}

void CDataViewLoader::Build(DWORD tab) {
  DataViewTab& t = m_view.Tab(tab);
  const unsigned generation = t.nBuild.load();
  std::unique_ptr<CDataViewBuild> build = ReadAll(tab, generation);
  if (!build) return;
  // A list's rows are sorted here, and a grid's grouped, under no lock.
  build->Sort();
  bool installed = false;
  {
    platform::AutoLock views(m_view.Doc()->ViewsLock());
    installed = m_view.InstallBuild(*build, generation);
  }
  if (installed && m_view.Host()) {
    m_view.Host()->PostRefresh(tab);
    m_view.Host()->PostTabBuilt(tab);
  }
}

#include "main_program/views/data_view_loader.h"

#include "common/trace/trace.h"
#include "main_program/views/data_view.h"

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
    TraceOutput(TRACE_LOGFILE | TRACE_DEBUGGER, TRACE_LEVEL_ALWAYS, u"%s exception\r\n", u"CDataViewLoader::Start");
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

void CDataViewLoader::Run(std::shared_ptr<std::atomic<bool>> done) {
  try {
    for (DWORD tab = 0; tab < m_view.m_cTabs && !m_bStop.load(); ++tab) {
      DataViewTab& t = m_view.Tab(tab);
      if (!t.bControl) continue;
      if (t.nState.load() == TAB_UNLOADED) {
        // Checked again under the lock: the GUI thread may have built the tab meanwhile.
        platform::AutoLock views(m_view.Doc()->ViewsLock());
        if (t.nState.load() == TAB_UNLOADED) m_view.InitViewData(tab, t.nKind == TAB_LIST ? TRUE : FALSE);
      }
      if (t.nState.load() == TAB_LOADED && m_view.Host()) m_view.Host()->PostRefresh(tab);
    }
  } catch (...) {
    TraceOutput(TRACE_LOGFILE | TRACE_DEBUGGER, TRACE_LEVEL_ALWAYS, u"%s exception\r\n", u"CDataViewLoader::Run");
  }
  done->store(true);
}

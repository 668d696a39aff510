// CDataViewLoader: the loader threads of a data view, which build the row maps of the
// tabs still unloaded while the GUI thread shows the current one. CDataView owns one and
// forwards StartLoader and StopLoaders to it.
//
// Lock rule: the thread list has a mutex of its own. A loader reads a tab's state without
// the views' lock and checks it again under that lock before building the tab; it checks
// the stop flag between tabs. StopLoaders joins outside the views' lock (a loader waiting
// for it would never end), before the tabs or any override a loader calls are gone.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CDataView;

class CDataViewLoader {
 public:
  explicit CDataViewLoader(CDataView& view) : m_view(view) {}
  ~CDataViewLoader() { Stop(); }
  CDataViewLoader(const CDataViewLoader&) = delete;
  CDataViewLoader& operator=(const CDataViewLoader&) = delete;

  // Starts a loader for the tabs still unloaded; loaders that ended are joined first.
  void Start();
  // Stops and joins every loader.
  void Stop();

 private:
  void Run(std::shared_ptr<std::atomic<bool>> done);

  CDataView& m_view;
  std::atomic<bool> m_bStop{false};
  std::mutex m_lock;
  struct Loader {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Loader> m_loaders;
};

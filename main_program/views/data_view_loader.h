// CDataViewLoader: the loader threads of a data view, which build the row maps of the
// tabs that need one (unloaded, or reloading) while the GUI thread shows the current
// one. CDataView owns one and forwards StartLoader and StopLoaders to it.
//
// A loader builds the current tab first, then the others in order, each in slices
// (CDataViewBuild): a slice takes the views' lock and the storage lock for at most
// kSliceMs, reads its records, and lets both go for the GUI thread before the next; the
// sort runs under no lock; the whole build is installed under the views' lock, unless the
// tab's generation moved on meanwhile, and the GUI thread is told (PostTabBuilt). A tab is
// claimed by one loader at a time; one whose build was dropped is claimed again while it
// needs a build.
//
// Lock rule: the thread list has a mutex of its own. A loader reads tab states without the
// views' lock and checks them again under it before each slice; it checks the stop flag
// between slices. StopLoaders joins outside the views' lock (a loader waiting for it would
// never end), before the tabs or any override a loader calls are gone. No loader holds a
// database between slices: the storage may be bound again while it waits.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/types.h"

class CDataView;
class CDataViewBuild;

class CDataViewLoader {
 public:
  // How long one slice holds the locks, and how many records it reads between looks at the clock.
  static constexpr DWORD kSliceMs = 10;
  static constexpr DWORD kSliceStep = 128;
  // How long a build waits before it looks again whether the contact look-ups are in.
  static constexpr DWORD kWaitMs = 5;

  explicit CDataViewLoader(CDataView& view) : m_view(view) {}
  ~CDataViewLoader() { Stop(); }
  CDataViewLoader(const CDataViewLoader&) = delete;
  CDataViewLoader& operator=(const CDataViewLoader&) = delete;

  // Starts a loader for the tabs that need a build; loaders that ended are joined first.
  void Start();
  // Stops and joins every loader.
  void Stop();

 private:
  void Run(std::shared_ptr<std::atomic<bool>> done);
  // The tab to build next, claimed: the current one first; -1 when none needs a build.
  LONG Claim();
  // Reads the tab's records slice by slice; null when the build was dropped or stopped.
  std::unique_ptr<CDataViewBuild> ReadAll(DWORD tab, unsigned generation);
  enum SliceResult { SLICE_DROPPED, SLICE_WAITING, SLICE_READ, SLICE_LAST };
  // One slice under the views' and the storage lock: `build` made or carried on.
  SliceResult ReadSlice(DWORD tab, unsigned generation, std::unique_ptr<CDataViewBuild>& build);
  void Build(DWORD tab);

  CDataView& m_view;
  std::atomic<bool> m_bStop{false};
  std::mutex m_lock;
  struct Loader {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Loader> m_loaders;
};

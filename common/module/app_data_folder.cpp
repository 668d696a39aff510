/*
 * Finds, creates and holds open the product folder, the data folder inside it and the shared
 * receive folder, all below the common documents folder. Each level is opened against its held
 * parent through the platform's held-folder calls, so the folder that was checked is the one later
 * used. A refused level is traced, and for root also written to the event log. GetAppDataFolder
 * returns a newly allocated UTF-16 path, while CHeldAppDataFolder keeps the held folder, a path
 * through its descriptor and the path as found for reports.
 */
#include "common/module/app_data_folder.h"

#include <unistd.h>

#include <new>
#include <string>

#include "common/module/module_paths.h"
#include "common/trace/trace.h"
#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/base/wstr.h"
#include "platform/fs/folders.h"
#include "platform/fs/roots.h"
#include "platform/debug/event_log.h"

namespace {

const char kProductFolder[] = "Vantyx";
const WCHAR kProductFolderW[] = u"Vantyx";
// Must match kAppProgramFolder: the level is held under that name, but the path GetAppDataFolder
// returns is built from this one.
const WCHAR kProgramFolderW[] = u"Orbeam";
const WCHAR kEventSource[] = u"VantyxWindowsService";

// One event-log line (and a trace line) naming a level root refused or set aside; a
// user's program only traces.
void ReportRefused(const std::string& what) {
  const std::u16string text = u"data folder refused: " + platform::Utf8ToUtf16(what);
  TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"%s\r\n", text.c_str());
  // Only root writes to the event log; any other process stops after the trace line.
  if (::geteuid() != 0) return;
  platform::ReportToEventLog(kEventSource, platform::EVENTLOG_ERROR_TYPE, {kEventSource, text.c_str()});
}

// The level `name` below `parent` by the place rules of held_folder.h; `where` names the
// parent in a report.
bool OpenLevel(const platform::HeldFolder& parent, const std::string& where, const std::string& name, unsigned mode,
               platform::HeldFolder* level) {
  std::string refused;
  const DWORD error = platform::HoldLevel(parent, name, mode, level, &refused);
  // HoldLevel can succeed and still report a refusal (another user's entry set aside), so the
  // report comes before the error is checked.
  if (!refused.empty()) ReportRefused(where + "/" + refused);  // also another user's folder set aside
  if (error == platform::ERROR_SUCCESS) return true;
  // The platform error is left as the last error, so a caller of GetAppDataFolder can read why it
  // returned 0.
  platform::SetLastError(error);
  return false;
}

bool OpenDocuments(platform::HeldFolder* folder) {
  std::string refused;
  const DWORD error = platform::HoldDocuments(platform::CommonDocumentsFolder(), folder, &refused);
  if (error == platform::ERROR_SUCCESS) return true;
  // A documents-folder refusal is reported only with access denied; other errors leave through the
  // last error alone.
  if (error == platform::ERROR_ACCESS_DENIED && !refused.empty()) ReportRefused(refused);
  platform::SetLastError(error);
  return false;
}

bool OpenProductFolder(platform::HeldFolder* folder) {
  platform::HeldFolder documents;
  return OpenDocuments(&documents) &&
         OpenLevel(documents, platform::CommonDocumentsFolder(), kProductFolder, platform::kSharedLevelMode, folder);
}

bool OpenAppDataFolder(platform::HeldFolder* folder) {
  platform::HeldFolder product;
  return OpenProductFolder(&product) &&
         OpenLevel(product, platform::CommonDocumentsFolder() + "/" + kProductFolder, kAppProgramFolder,
                   platform::kSharedLevelMode, folder);
}

}  // namespace

BOOL GetAppDataFolder(WCHAR** path) {
  // A null out-parameter fails before any folder is made.
  if (!path) return 0;
  platform::HeldFolder folder;
  // The levels are made and checked here; the text below is built from the names, not from the
  // held folder, which is released on return.
  if (!OpenAppDataFolder(&folder)) return 0;

  std::u16string base;
  try {
    base = platform::Utf8ToUtf16(platform::CommonDocumentsFolder());
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // Room for base, two separators, both names and the terminator; a base of 20 characters and
  // names of 5 and 7 need 20 + 1 + 5 + 1 + 7 + 1 = 35.
  const size_t capacity = base.size() + 1 + platform::WStrLen(kProductFolderW) + 1 + platform::WStrLen(kProgramFolderW) + 1;
  WCHAR* result = new (std::nothrow) WCHAR[capacity];
  if (!result) return 0;
  platform::WStrCopy(result, capacity, base.c_str());
  // On failure the partly written buffer is freed and *path is left alone.
  if (!AppendPathComponent(result, capacity, kProductFolderW) || !AppendPathComponent(result, capacity, kProgramFolderW)) {
    delete[] result;
    return 0;
  }
  *path = result;
  return 1;
}

std::string SharedReceiveFolderPath() {
  return platform::CommonDocumentsFolder() + "/" + kProductFolder + "/" + kSharedReceiveFolder;
}

bool IsSharedReceiveFolder(const std::string& path) {
  // Only absolute paths match; comparing component lists makes "/a//b/" equal "/a/b".
  return !path.empty() && path[0] == '/' &&
         platform::PathComponents(path) == platform::PathComponents(SharedReceiveFolderPath());
}

DWORD HoldSharedReceiveFolder(platform::HeldFolder* folder) {
  std::string refused;
  const DWORD error =
      platform::HoldInstalledPlace(platform::CommonDocumentsFolder(), {kProductFolder, kSharedReceiveFolder}, folder, &refused);
  // Refusals are only traced here, never event-logged.
  if (!refused.empty()) {
    const std::u16string text = u"receive folder refused: " + platform::Utf8ToUtf16(refused);
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"%s\r\n", text.c_str());
  }
  return error;
}

bool CHeldAppDataFolder::Hold() {
  // An already held folder is kept, so repeated calls neither reopen nor replace it.
  if (m_folder.Valid()) return true;
  platform::HeldFolder folder;
  return OpenAppDataFolder(&folder) && Take(std::move(folder), platform::CommonDocumentsFolder() + "/Vantyx/Orbeam");
}

bool CHeldAppDataFolder::HoldProductFolder() {
  if (m_folder.Valid()) return true;
  platform::HeldFolder folder;
  return OpenProductFolder(&folder) && Take(std::move(folder), platform::CommonDocumentsFolder() + "/Vantyx");
}

bool CHeldAppDataFolder::HoldChild(const CHeldAppDataFolder& parent, const char* name, unsigned mode) {
  if (m_folder.Valid()) return true;
  platform::HeldFolder folder;
  // Fails without opening anything when the parent is not held; the child's report path extends
  // the parent's path as found.
  return parent.m_folder.Valid() && OpenLevel(parent.m_folder, parent.m_where, name, mode, &folder) &&
         Take(std::move(folder), parent.m_where + "/" + name);
}

bool CHeldAppDataFolder::Take(platform::HeldFolder folder, std::string where) {
  // Both strings are set before the folder is moved in, so an allocation failure leaves the object
  // unheld.
  try {
    m_path = folder.PathThrough();
    m_where = std::move(where);
  } catch (const std::bad_alloc&) {
    return false;
  }
  m_folder = std::move(folder);
  return true;
}

void KeepSharedReceiveFolder() {
  // Only root makes or replaces the receive folder.
  if (::geteuid() != 0) return;
  CHeldAppDataFolder product, receive;
  // The receive folder is held as a child of the held product folder in the default shared mode;
  // both are released on return.
  if (product.HoldProductFolder()) (void)receive.HoldChild(product, kSharedReceiveFolder);  // a refusal is reported
}

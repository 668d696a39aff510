// CServiceCommandFileDownload: fetches a file that a phone put on the sync service when the
// server relays "PULL_FILE", stores it in the account's download folder and answers with a
// "PULL_FILE" notification (return 0 stored, -1 failed). The naming and download steps are
// virtual, for the handlers derived from it; LoadDataBase reads an XML body as a record list.
//
// Every file is made with the rights of the account's owner (FindAccountOwner); without
// one the command fails. Any member of the product group may write the download folder
// into the settings, so the folder is used only when it is the owner's own: owned by the
// owner, writable by nobody else, and no link (checked on the folder held open, with the
// owner's identity); files are made in the folder so held. Outside input is kept in
// bounds: the file name is reduced to a safe base name, the file is written under a
// ".part" name created without following or replacing anything and named without
// replacing an existing file; a command may send the download only to an allowed origin
// (scheme, host and port), and the account's credentials go only to the configured hosts.
#pragma once

#include <optional>
#include <string>

#include "common/db/database_readonly.h"
#include "platform/fs/file_system_identity.h"
#include "platform/fs/received_file.h"
#include "platform/sync/thread_event.h"
#include "service_provider/base/xml_database_readonly.h"
#include "service_provider/commands/download_file_stream.h"
#include "service_provider/commands/service_command_handler.h"
#include "service_provider/commands/session_hooks.h"

class CServiceCommandFileDownload : public CServiceCommandHandler, public IServiceSessionHooks {
 public:
  static IServiceCommandHandler* Create(IServicesProvider* owner);

  DWORD GetHandlerType() override;
  DWORD GetCommandNames(const WCHAR* const** names) override;
  HRESULT RecieveCommand(const WCHAR* name, IServiceProtocol* document, CStreamBuffer* receiveBuffer, DWORD* action,
                         CStreamBuffer* sendBuffer) override;

  // E_UNEXPECTED without a session; otherwise the download folder is loaded and the host
  // set to the sync service host.
  virtual HRESULT InitHandler();
  // The local path of a download: the folder (and sub-folder, both created when missing),
  // the safe name of `path`, made unique; with `temporary`, ".part" appended. `extra` must
  // be null. A new array for the caller.
  virtual HRESULT MakeLocalFilePath(const WCHAR* path, const WCHAR* extra, const WCHAR* subFolder, BOOL temporary,
                                    WCHAR** localPath);
  // Downloads the file that the command names.
  virtual HRESULT PickFile(const WCHAR* name, IServiceProtocol* document, const WCHAR* type, CStreamBuffer* sendBuffer);
  // Keeps the download when its length is `expectedSize`, under its unique name; a
  // different length removes it and fails.
  virtual HRESULT CommitDownloadFile(const WCHAR* name, const WCHAR* type, const WCHAR* path, const WCHAR* subFolder,
                                     DWORD reserved, DWORD expectedSize, IBasicStream** stream);
  // The stream of a new download (one reference for the caller).
  virtual HRESULT CreateDownloadStream(const WCHAR* type, const WCHAR* path, DWORD reserved, const WCHAR* subFolder,
                                       DWORD expectedSize, IBasicStream** stream);
  // The first free "base(n).ext" path of a name in the folder, n = 0, 1, ...
  virtual HRESULT MakeUniqueFilePath(const WCHAR* name, const WCHAR* subFolder, WCHAR** localPath);

  // Re-reads the download folder from the account settings (also from the storage's
  // listener thread when the setting changes).
  HRESULT LoadDownloadPath();
  // The children of the node at `nodePath` of the XML text in `stream` as a record list
  // with the given columns. S_FALSE (and no list) when the node or its children are missing.
  HRESULT LoadDataBase(IBasicStream* stream, const WCHAR* nodePath, const DB_SCHEMA_COLUMN* columns, DWORD count,
                       CXMLDataBaseReadOnly** database);

  // The session's hooks: the download folder is reloaded; a cancel ends the pause before
  // a retry and the retries (a request under way ends with the session's stop, see
  // CNetworkHttpStopScope).
  void ReloadPaths() override { LoadDownloadPath(); }
  void CancelTransfer() override { m_cancel.Set(); }

 protected:
  explicit CServiceCommandFileDownload(IServicesProvider* owner);
  ~CServiceCommandFileDownload() override;

  // The download folder (empty when none), read under the handler's lock.
  std::u16string GetDownloadFolder();
  void SetDownloadFolder(std::u16string folder);
  // Called as a command begins: a cancel of an earlier run of the session is not its own.
  void ResetCancel() { m_cancel.Reset(); }

  std::u16string m_host;  // host of the download request
  std::u16string m_port;  // decimal port text; empty: the sync service's web port
  INT m_returnCode = 0;   // "return" of the reply

 private:
  // Steps of PickFile: the host, the credentials, the stream, the request and its retries.
  HRESULT DownloadInto(const WCHAR* name, IServiceProtocol* document, const WCHAR* type, const std::u16string& path,
                       UINT size, const WCHAR* subFolder);
  // The folder of a download: the download folder and the sub-folder, created when missing.
  HRESULT PrepareFolder(const WCHAR* subFolder, std::string* folder);
  // The same, held open in *held. E_ACCESSDENIED (traced) when the download folder is not
  // the owner's own.
  HRESULT OpenDownloadFolder(const WCHAR* subFolder, platform::HeldFolder* held, std::string* folder);

  // Starts acting as the account's owner for the file access that follows; false (and
  // nothing to do) outside a command or when the identity cannot be taken.
  bool ActAsFileOwner(std::optional<platform::FileSystemIdentity>* scope);

  std::u16string m_downloadFolder;
  std::optional<platform::FileSystemUser> m_fileOwner;  // during a command: who the files are for
  platform::Event m_cancel{true, false};
  platform::ComPtr<CDownloadFileStream> m_pDownload;  // the download in progress

  static const WCHAR* const s_pszCommandNames[1];
};

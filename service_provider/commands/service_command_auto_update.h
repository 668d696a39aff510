// CServiceCommandAutoUpdate: on "VERSION_INFO" (a download URL and the latest version
// number) fetches a newer installer into the folder "AutoUpdate" of the data folder and
// records it in "AutoUpdateSetting.xml" (build number, path, status 3), where the main
// program finds it and offers it to the user. Nothing here runs the installer. No reply.
//
// The handling is serialised across every session of the process. The URL must be an
// http or https URL of an allowed host; the installer's name is a safe base name with the
// version number put before its extension, kept inside the update folder, and its size is
// capped. The service writes as root here: the update folder is opened without following
// links and refused unless it is root's own (update_folder.h), and every file in it is made
// and opened relative to the held folder.
#pragma once

#include <string>

#include "common/settings/auto_update_setting.h"
#include "common/streams/file_stream.h"
#include "platform/fs/received_file.h"
#include "service_provider/commands/service_command_file_download.h"

class CServiceCommandAutoUpdate : public CServiceCommandFileDownload {
 public:
  static IServiceCommandHandler* Create(IServicesProvider* owner);

  DWORD GetHandlerType() override;
  DWORD GetCommandNames(const WCHAR* const** names) override;
  HRESULT RecieveCommand(const WCHAR* name, IServiceProtocol* document, CStreamBuffer* receiveBuffer, DWORD* action,
                         CStreamBuffer* sendBuffer) override;
  // E_UNEXPECTED without a session; E_FAIL when the update folder cannot be had or is
  // refused (traced).
  HRESULT InitHandler() override;

  // The update folder, '/', and the safe name of the URL's last segment with the version
  // number before its extension (at its end when it has none); with `temporary`, ".part"
  // appended. E_FAIL for a URL without '/' or without a usable name. A new array.
  virtual HRESULT MakeUpdateFilePath(const WCHAR* url, const WCHAR* version, BOOL temporary, WCHAR** path);

  // The largest installer taken.
  static constexpr uint64_t kMaxUpdateBytes = uint64_t(512) << 20;
  // The whole time a download may take (platform tick count), however slowly the server
  // keeps sending; a silent server is ended sooner by the transfer's low-speed limit.
  static constexpr DWORD kMaxDownloadMs = 60 * 60 * 1000;

 protected:
  explicit CServiceCommandAutoUpdate(IServicesProvider* owner) : CServiceCommandFileDownload(owner) {}

 private:
  HRESULT DownloadUpdate(const platform::HeldFolder& folder, CAutoUpdateSetting* setting, const std::u16string& url,
                         const std::u16string& version);
  // Opens the setting document for reading and writing, without sharing: the service's own
  // file at its name (IsServicesOwnFile), or else a new document put in place of whatever
  // lies there.
  static HRESULT OpenUpdateSetting(const platform::HeldFolder& folder, CFileStream* stream);
  // Writes a new setting document (UTF-16 with its byte-order mark, mode 0640) and renames it
  // over whatever lies at its name.
  static HRESULT SaveUpdateSetting(const platform::HeldFolder& folder);

  static const WCHAR* const s_pszCommandNames[1];
};

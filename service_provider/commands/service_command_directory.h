// The folder-listing handler: a phone sends LIST_DIR with a folder path and gets the
// folder's sub-folders and files, or, for the empty path, the folders the user shares
// with the phones (and the PC's drives when the user allows every folder). Version 1
// requests present the account's access code and may ask for one page of a folder.
//
// Every folder listed is confined: its path is resolved (links, "." and ".." followed)
// and must lie, component by component, inside an enabled share, or inside a drive when
// every folder is allowed. A request that leaves the shares gets the share list instead.
// Entries are examined without being opened; devices, sockets and FIFOs are left out.
// All of it runs with the rights of the account's owner (FindAccountOwner); without one
// the request is refused with return 1.
#pragma once

#include <string>
#include <vector>

#include "service_provider/commands/service_command_handler.h"
#include "service_provider/commands/session_hooks.h"

class CServiceCommandDirectory : public CServiceCommandHandler, public IServiceSessionHooks {
 public:
  // The share flags (SETTING_SHARED_FLAGS).
  enum : DWORD {
    SHARE_FLAG_ALL = 0x1,     // every folder may be listed; the root shows the drives
    SHARE_FLAG_HIDDEN = 0x2,  // hidden entries (names starting with '.') are listed
    SHARE_FLAG_SYSTEM = 0x4,  // system entries are listed (this system marks none)
  };

  // InitHandler's result is ignored. Drives are read from /proc/self/mountinfo.
  static IServiceCommandHandler* Create(IServicesProvider* owner);
  // Drives from another mount table in the same format (tests).
  static IServiceCommandHandler* Create(IServicesProvider* owner, const char* mountTable);

  DWORD GetHandlerType() override;
  DWORD GetCommandNames(const WCHAR* const** names) override;
  // "LIST_DIR": the listing (or a refusal with return 1) into the send buffer, action 1.
  // "CONNECT_PC" and other names: S_OK, nothing done. A missing VERSION, PATH, uuid,
  // PAGENO or PAGESIZE ends the request with that error and no reply.
  HRESULT RecieveCommand(const WCHAR* name, IServiceProtocol* document, CStreamBuffer* receiveBuffer, DWORD* action,
                         CStreamBuffer* sendBuffer) override;

  // Reads the share flags.
  HRESULT InitHandler();
  // Reads the share flags again from the file (the session calls it when the user
  // changed the shares).
  HRESULT ReloadSharePath();
  void ReloadPaths() override { ReloadSharePath(); }

 private:
  struct SHARED_FOLDER {
    std::u16string strRealPath;   // as the settings hold it
    std::u16string strPhoneName;  // the name the phone sees; may be empty
    std::u16string strPcName;
    std::string root;  // the real path resolved
  };
  struct ENTRY {
    std::u16string name;
    std::u16string length;  // files: the size in decimal, empty when unknown
    std::u16string target;  // shortcuts: the resolved target inside the shares
  };
  // What a request's PATH names.
  struct LISTING {
    enum { ROOT, FOLDER, MISSING } kind = ROOT;
    std::string path;  // FOLDER: resolved
    bool sharedRoot = false;
    std::vector<ENTRY> folders;  // sorted without regard to case
    std::vector<ENTRY> files;
  };

  // Reads the share flags from the account settings under Lock(lockMode).
  HRESULT LoadShareFlags(StorageLockMode lockMode);

  CServiceCommandDirectory(IServicesProvider* owner, std::string mountTable)
      : CServiceCommandHandler(owner), m_mountTable(std::move(mountTable)) {}

  HRESULT ListDirectoryV0(IServiceProtocol* document, const std::u16string& accessCode, DWORD* action,
                          CStreamBuffer* sendBuffer);
  HRESULT ListDirectory(IServiceProtocol* document, DWORD* action, CStreamBuffer* sendBuffer);
  // A refusal (return 1) or an empty answer (return 0) to the command `uuid`.
  HRESULT WriteReturn(const std::u16string& uuid, INT value, DWORD* action, CStreamBuffer* sendBuffer);

  // Reads the enabled shares from the settings; ResolveSharedFolders then resolves them
  // (dropping those that do not resolve), with the identity the listing runs with.
  HRESULT GetSharedFolders();
  void ResolveSharedFolders();
  DWORD ShareFlags();
  std::vector<std::string> GetDrives() const;
  // The roots a listed folder must lie in.
  std::vector<std::string> EnabledRoots(DWORD flags) const;
  void ResolveListing(const std::u16string& path, DWORD flags, LISTING* listing) const;
  void ReadFolder(const std::string& folder, DWORD flags, LISTING* listing) const;
  DWORD CountFolderItems(const std::string& path, DWORD flags) const;
  // A link is listed as a file; its target and size only when it leads inside `roots`.
  static ENTRY ShortcutEntry(const std::string& path, const std::u16string& name,
                             const std::vector<std::string>& roots);

  // The whole listing, or the page [folderFrom, folderTo) and [fileFrom, fileTo).
  HRESULT WriteListing(const LISTING& listing, const std::u16string& uuid, DWORD flags, bool paged, DWORD folderFrom,
                       DWORD folderTo, DWORD fileFrom, DWORD fileTo, CStreamBuffer* sendBuffer);
  HRESULT AddSharedFolderEntries(IServiceProtocol* reply, const WCHAR* parent, DWORD flags) const;
  HRESULT ListLogicalDrives(IServiceProtocol* reply, const WCHAR* parent, DWORD flags) const;

  std::u16string MakeOutPath(const std::string& path, DWORD flags) const;
  std::u16string MakeDisplayName(const std::string& path) const;
  BOOL HasParent(const std::string& path, DWORD flags) const;

  static const WCHAR* const s_pszCommandNames[2];

  const std::string m_mountTable;
  DWORD m_dwShareFlags = 0;  // written on the listener thread: under m_cs
  std::vector<SHARED_FOLDER> m_sharedFolders;
};

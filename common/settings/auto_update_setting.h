// CAutoUpdateSetting: the update setting document "AutoUpdateSetting.xml" in the folder
// "AutoUpdate" of the data folder, through which the service tells the main program that
// an update has been downloaded and where it lies.
//
//   <autoupdate>
//     <build_number>000000</build_number>   build number of the update on disk, as text
//     <path />                              full path of the downloaded installer
//     <status>0</status>                    state of the update
//   </autoupdate>
#pragma once

#include "common/settings/xml_stream_smart_store.h"

enum : DWORD {
  AUTOUPDATE_BUILD_NUMBER = 0x10002,  // VT_BSTR
  AUTOUPDATE_PATH = 0x10003,          // VT_BSTR
  AUTOUPDATE_STATUS = 0x10004,        // VT_INT
};

inline constexpr WCHAR kAutoUpdateSettingFileName[] = u"AutoUpdateSetting.xml";
// The text of a new document.
inline constexpr WCHAR kAutoUpdateSettingTemplate[] =
    u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><autoupdate><build_number>000000</build_number><path />"
    u"<status>0</status></autoupdate>";

class CAutoUpdateSetting : public CXMLStreamSmartStore {
 public:
  CAutoUpdateSetting() = default;
  ~CAutoUpdateSetting() override = default;

  DWORD GetKeyTable(const SMART_STORE_KEY** rows) override;
};

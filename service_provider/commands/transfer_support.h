// What the file download, file upload and update handlers share: reading texts from
// protocol and setting documents, form encoding, file names that come from outside, and
// the folders that downloads are stored in.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/settings/smart_store.h"
#include "service_provider/base/service_protocol.h"
#include "service_provider/base/services_provider.h"

// A text item of a command: `id` read with the command's name as the key.
HRESULT ReadCommandText(IServiceProtocol* document, DWORD id, const WCHAR* name, std::u16string* text);
// A text value of a setting document.
HRESULT ReadSettingText(ISmartStore* setting, DWORD id, std::u16string* text);
// Calls `read` with the account's setting document under the account's Lock(kRead).
HRESULT ReadAccountSetting(IServicesProvider* owner, const std::function<HRESULT(ISmartStore*)>& read);

// The UTF-8 text with every byte but A-Z a-z 0-9 - . _ ~ written as %XX, for a form body.
std::string FormEncode(std::u16string_view text);

// The part of a name or path that may name a file inside a folder: the text after the last
// '/' or '\', without control characters and leading dots or blanks, at most
// kMaxSafeNameBytes bytes of UTF-8 (the extension kept when it is short). Empty when
// nothing is left.
inline constexpr size_t kMaxSafeNameBytes = 200;
std::u16string SafeFileName(std::u16string_view path);

// Makes sure a folder exists: an existing folder (not a link) is taken; a missing one is
// created (one level) and, when made with root's own identity, handed to the owner of
// the folder above it. ERROR_SUCCESS, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED or another
// ERROR_* code.
DWORD EnsureFolder(const std::string& path, unsigned mode);

// The number that a text starts with, as the C runtime's _wtoi reads it: leading blanks,
// an optional sign, then decimal digits; 0 when there are none; saturated to 32 bits.
INT LeadingDecimal(std::u16string_view text);

// True when something (also a dangling link) has that path, or when the path cannot be
// looked at: only a path known to be free is free.
bool PathTaken(const std::string& path);

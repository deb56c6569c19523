#pragma once
// The registry store: the few registry values the programs read and write,
// kept in a small INI file under the user's configuration folder instead of a
// system registry. A key path ("HKEY_LOCAL_MACHINE\\SOFTWARE\\...") is a
// section, a value name is a key. DWORD values are stored as "dword:XXXXXXXX"
// (hexadecimal), strings as they are.
#include <string>

#include "platform/base/export.h"
#include "platform/base/wintypes.h"

#ifndef ERROR_SUCCESS
#define ERROR_SUCCESS 0L
#endif
#ifndef ERROR_FILE_NOT_FOUND
#define ERROR_FILE_NOT_FOUND 2L
#endif
#ifndef ERROR_ACCESS_DENIED
#define ERROR_ACCESS_DENIED 5L
#endif

namespace vyx {

// The store file: VYX_REGISTRY_FILE when set, else
// $XDG_CONFIG_HOME/vyx/registry.ini, else $HOME/.config/vyx/registry.ini.
// SetRegistryStorePath overrides it for this process ("" undoes that).
VYX_EXPORT std::string RegistryStorePath();
VYX_EXPORT void SetRegistryStorePath(const std::string& path);

// Reads a string value; false when the key or value is missing.
VYX_EXPORT bool RegReadString(const std::string& key, const std::string& name, std::string* value);
// Reads a DWORD value; false when missing or not a DWORD.
VYX_EXPORT bool RegReadDword(const std::string& key, const std::string& name, DWORD* value);
// Writes a value, creating the key and the store file. ERROR_SUCCESS, or
// ERROR_ACCESS_DENIED when the store cannot be written.
VYX_EXPORT long RegWriteString(const std::string& key, const std::string& name, const std::string& value);
VYX_EXPORT long RegWriteDword(const std::string& key, const std::string& name, DWORD value);

}  // namespace vyx

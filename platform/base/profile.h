#pragma once
// Private-profile (INI) files with Windows semantics: section and key names
// compare case-insensitively (ASCII), a missing key gives the default, the
// first write creates the file, and a write keeps every other line. UTF-8.
#include <cstdint>
#include <string>

#include "platform/base/export.h"
#include "platform/base/wintypes.h"

extern "C" {
// The integer at the start of the value (decimal, optional sign; "0x" hex),
// else `defaultValue` when the key is missing.
VYX_EXPORT UINT GetPrivateProfileIntA(const char* section, const char* key, int defaultValue, const char* file);
// Copies the value (or the default) into buf, truncated to size-1 bytes and
// terminated; returns the number of bytes copied, not counting the terminator.
VYX_EXPORT DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue, char* buf,
                                          DWORD size, const char* file);
// Writes key=value into the section (made when missing). A NULL value deletes
// the key; a NULL key deletes the whole section. TRUE on success.
VYX_EXPORT BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value, const char* file);
}

namespace vyx {
// Convenience forms over the same files.
VYX_EXPORT std::string ProfileString(const std::string& file, const std::string& section, const std::string& key,
                                     const std::string& defaultValue);
VYX_EXPORT bool ProfileHasKey(const std::string& file, const std::string& section, const std::string& key);
}  // namespace vyx

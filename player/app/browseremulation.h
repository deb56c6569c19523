#pragma once
// The browser-emulation value that makes the map page's web view render in
// the installed browser engine's own mode.
#include <string>

// Reads the browser version from the registry store and, when it has a major
// number, writes major x 1000 as a DWORD named `exeName` under the emulation
// key. Returns the registry result (ERROR_SUCCESS after a write).
long SetBrowserEmulation(const std::string& exeName);

inline constexpr const char* kBrowserKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Internet Explorer";
inline constexpr const char* kEmulationKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Internet Explorer\\MAIN\\FeatureControl\\FEATURE_BROWSER_EMULATION";

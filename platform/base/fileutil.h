#pragma once
// File names and paths: case-insensitive lookup as Windows would find a file,
// extension tests, and the paths of the running program and its modules.
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/export.h"

namespace vyx {

// ASCII case-insensitive comparison.
VYX_EXPORT bool EqualsNoCase(std::string_view a, std::string_view b);
VYX_EXPORT bool EndsWithNoCase(std::string_view s, std::string_view suffix);
VYX_EXPORT std::string ToLowerAscii(std::string_view s);

// The extension of the last path component, with its dot ("" when none).
VYX_EXPORT std::string ExtensionOf(std::string_view path);
// The last path component.
VYX_EXPORT std::string FileNameOf(std::string_view path);
// Everything before the last '/', or "" when there is none.
VYX_EXPORT std::string FolderOf(std::string_view path);
// folder + "/" + name, without doubling the separator.
VYX_EXPORT std::string JoinPath(std::string_view folder, std::string_view name);

// Finds `name` in `folder`: the exact name first, then a case-insensitive scan
// of the folder. Returns the full path of the file found.
VYX_EXPORT std::optional<std::string> FindFileNoCase(const std::string& folder, const std::string& name);

VYX_EXPORT bool FileExists(const std::string& path);
VYX_EXPORT bool IsDirectory(const std::string& path);
// Size in bytes, or -1 when the file cannot be examined.
VYX_EXPORT long long FileSize(const std::string& path);
// Creates the folder and its parents; true when it exists afterwards.
VYX_EXPORT bool MakeDirectories(const std::string& path);

// The running executable's full path and folder (no trailing '/').
VYX_EXPORT std::string ExecutablePath();
VYX_EXPORT std::string ExecutableFolder();
// The full path of the shared object (or executable) that contains `address`;
// a module passes the address of one of its own functions.
VYX_EXPORT std::string ModulePathOf(const void* address);
VYX_EXPORT std::string ModuleFolderOf(const void* address);
// The system's temporary folder (TMPDIR, else /tmp), no trailing '/'.
VYX_EXPORT std::string TempFolder();

}  // namespace vyx

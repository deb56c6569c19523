/*
 * Maps registry-style reads and writes onto the profile functions, with each key path as a section
 * in one store file. RegistryStorePath chooses that file on every call, so a path set by
 * SetRegistryStorePath or a changed environment takes effect on the next access. DWORD values pass
 * through the string functions as "dword:" followed by eight hex digits.
 */
#include "platform/base/regstore.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/base/fileutil.h"
#include "platform/base/profile.h"

namespace vyx {
namespace {

std::mutex& StoreMutex() {
  static std::mutex m;
  return m;
}

std::string& OverridePath() {
  static std::string path;
  return path;
}

const char kDwordPrefix[] = "dword:";
// Passed as the default, so getting it back means the value was not found.
const char kMissing[] = "\x01missing\x01";

}  // namespace

std::string RegistryStorePath() {
  {
    std::lock_guard<std::mutex> lk(StoreMutex());
    if (!OverridePath().empty()) return OverridePath();
  }
  if (const char* f = std::getenv("VYX_REGISTRY_FILE"); f && *f) return f;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return JoinPath(JoinPath(x, "vyx"), "registry.ini");
  const char* home = std::getenv("HOME");
  // Without HOME, the store is placed under TempFolder().
  std::string base = (home && *home) ? JoinPath(home, ".config") : TempFolder();
  return JoinPath(JoinPath(base, "vyx"), "registry.ini");
}

void SetRegistryStorePath(const std::string& path) {
  std::lock_guard<std::mutex> lk(StoreMutex());
  OverridePath() = path;
}

bool RegReadString(const std::string& key, const std::string& name, std::string* value) {
  std::string v = ProfileString(RegistryStorePath(), key, name, kMissing);
  if (v == kMissing) return false;
  if (value) *value = v;
  return true;
}

bool RegReadDword(const std::string& key, const std::string& name, DWORD* value) {
  std::string v;
  if (!RegReadString(key, name, &v) || v.rfind(kDwordPrefix, 0) != 0) return false;
  char* end = nullptr;
  // sizeof counts the terminator, so the offset is the prefix's length. strtoul stops at the first
  // non-hex character, so "dword:1fq" reads as 0x1F, while "dword:" with nothing after it fails
  // the check below.
  unsigned long n = std::strtoul(v.c_str() + sizeof(kDwordPrefix) - 1, &end, 16);
  if (end == v.c_str() + sizeof(kDwordPrefix) - 1) return false;
  if (value) *value = static_cast<DWORD>(n);
  return true;
}

long RegWriteString(const std::string& key, const std::string& name, const std::string& value) {
  const std::string path = RegistryStorePath();
  const std::string folder = FolderOf(path);
  // The folder must exist before the write, because the temporary file is created beside the
  // store.
  if (!folder.empty() && !MakeDirectories(folder)) return ERROR_ACCESS_DENIED;
  return WritePrivateProfileStringA(key.c_str(), name.c_str(), value.c_str(), path.c_str()) ? ERROR_SUCCESS
                                                                                            : ERROR_ACCESS_DENIED;
}

long RegWriteDword(const std::string& key, const std::string& name, DWORD value) {
  char text[32];
  // Zero-padded to eight digits: 255 is stored as "dword:000000ff".
  std::snprintf(text, sizeof text, "%s%08x", kDwordPrefix, static_cast<unsigned>(value));
  return RegWriteString(key, name, text);
}

}  // namespace vyx

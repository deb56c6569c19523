/*
 * Reads and writes the LocalParam section of one INI file through the Windows private-profile
 * calls, and picks the snapshot and clip folders. BesideExecutable builds the instance from the
 * program's folder. ReadString turns missing keys into a marker text, which WritePath refuses to
 * store and FolderFor replaces with a folder beside the program.
 */
#include "player/app/playerconfig.h"

#include <cstdio>
#include <cstring>

#include "platform/base/fileutil.h"
#include "platform/base/profile.h"

namespace {
const char kSection[] = "LocalParam";
}

PlayerConfig::PlayerConfig(std::string file, std::string exeFolder)
    : m_file(std::move(file)), m_exeFolder(std::move(exeFolder)) {}

PlayerConfig PlayerConfig::BesideExecutable() {
  const std::string folder = vyx::ExecutableFolder();
  return PlayerConfig(vyx::JoinPath(folder, "Config.ini"), folder);
}

int PlayerConfig::ReadInt(const std::string& key) const {
  return static_cast<int>(GetPrivateProfileIntA(kSection, key.c_str(), 0, m_file.c_str()));
}

bool PlayerConfig::WriteInt(const std::string& key, int value) const {
  char text[16];
  // Sixteen bytes hold any 32-bit int in decimal: -2147483648 is 11 characters plus the
  // terminator.
  std::snprintf(text, sizeof text, "%d", value);
  return WritePrivateProfileStringA(kSection, key.c_str(), text, m_file.c_str()) != FALSE;
}

std::string PlayerConfig::ReadString(const std::string& key) const {
  char buf[MAX_PATH];
  std::memset(buf, 0, sizeof buf);
  // A value longer than the buffer comes back cut short to fit it.
  GetPrivateProfileStringA(kSection, key.c_str(), "ERROR", buf, sizeof buf, m_file.c_str());
  if (std::strcmp(buf, "ERROR") == 0) return kConfigErrorText;
  return buf;
}

bool PlayerConfig::WritePath(const std::string& key, const std::string& folder) const {
  if (!IsUsablePath(folder)) return false;
  return WritePrivateProfileStringA(kSection, key.c_str(), folder.c_str(), m_file.c_str()) != FALSE;
}

std::string PlayerConfig::FolderFor(const std::string& value, const std::string& fallbackName) const {
  if (IsUsablePath(value)) return value;
  return vyx::JoinPath(m_exeFolder, fallbackName);
}

bool IsUsablePath(const std::string& value) { return !value.empty() && value != kConfigErrorText; }

#pragma once
// The player's settings file Config.ini (section "LocalParam") beside the
// executable, and the folders derived from it.
#include <string>

// Text that a missing SnapPath or ClipPath reads as.
inline constexpr const char* kConfigErrorText = "配置文件出错";
// The folders beside the program that snapshots and clips go to when
// Config.ini names none.
inline constexpr const char* kSnapFallbackName = "snapshots";
inline constexpr const char* kClipFallbackName = "clips";

class PlayerConfig {
 public:
  // `file` is the full path of Config.ini; `exeFolder` the program's folder,
  // where the fallback folders for snapshots and clips lie.
  PlayerConfig(std::string file, std::string exeFolder);

  // The file beside the running executable.
  static PlayerConfig BesideExecutable();

  const std::string& file() const { return m_file; }
  const std::string& exeFolder() const { return m_exeFolder; }

  // Integer of the section, 0 when missing.
  int ReadInt(const std::string& key) const;
  bool WriteInt(const std::string& key, int value) const;
  // Text of the section; a missing key (or one holding "ERROR") reads as
  // kConfigErrorText.
  std::string ReadString(const std::string& key) const;
  // Writes a folder setting; the read marker kConfigErrorText and empty text
  // are never written (the key keeps what it had).
  bool WritePath(const std::string& key, const std::string& folder) const;

  // The folder to use for a folder setting's value: the value itself, or
  // `fallbackName` beside the executable when the value is the read marker
  // or empty.
  std::string FolderFor(const std::string& value, const std::string& fallbackName) const;

 private:
  std::string m_file;
  std::string m_exeFolder;
};

// True when the value is a usable folder setting (not empty, not the marker).
bool IsUsablePath(const std::string& value);

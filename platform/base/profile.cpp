/*
 * Reads and writes INI-style files the way the Windows private-profile calls do. Every call reads
 * the whole file into lines under one process-wide mutex. SectionName and KeyOf classify each
 * line, and Lookup walks the lines, treating every header whose name matches as re-entering the
 * section. Reads hold the lock only while the file is read. WritePrivateProfileStringA holds it
 * while it builds the new line list and replaces the file through a temporary copy and a rename.
 * The vyx functions are thin forms over Lookup.
 */
#include "platform/base/profile.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/base/fileutil.h"

namespace {

// Writers of one process do not interleave their read-modify-write.
std::mutex& ProfileMutex() {
  static std::mutex m;
  return m;
}

// Only space, tab, CR and LF count as blank; any other whitespace stays in the result.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

// *exists is false when the file cannot be opened, which lets a writer tell a missing file from an
// empty one; lines of a CRLF file come back without their CR.
std::vector<std::string> ReadLines(const char* file, bool* exists) {
  std::vector<std::string> lines;
  std::ifstream in(file, std::ios::binary);
  *exists = static_cast<bool>(in);
  if (!in) return lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  // A UTF-8 byte-order mark on the first line is not part of any name.
  if (!lines.empty() && lines[0].rfind("\xEF\xBB\xBF", 0) == 0) lines[0].erase(0, 3);
  return lines;
}

// "[name]" -> name, else nullopt.
std::optional<std::string> SectionName(const std::string& line) {
  std::string t = Trim(line);
  // A line with '[' but no ']' is neither a section nor, since KeyOf rejects a leading '[', a key,
  // so it is skipped. Text after the first ']' is ignored: "[ a ] x" gives "a".
  if (t.size() >= 2 && t.front() == '[') {
    size_t close = t.find(']');
    if (close != std::string::npos) return Trim(t.substr(1, close - 1));
  }
  return std::nullopt;
}

bool KeyOf(const std::string& line, std::string* key, std::string* value) {
  std::string t = Trim(line);
  if (t.empty() || t[0] == ';' || t[0] == '[') return false;
  // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c"; `value` may be null when
  // only the key is needed.
  size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  *key = Trim(t.substr(0, eq));
  if (value) *value = Trim(t.substr(eq + 1));
  return true;
}

std::optional<std::string> Lookup(const char* section, const char* key, const char* file) {
  if (!section || !key || !file) return std::nullopt;
  bool exists = false;
  std::vector<std::string> lines;
  {
    // The lock covers only the read; parsing runs on this private copy of the lines.
    std::lock_guard<std::mutex> lk(ProfileMutex());
    lines = ReadLines(file, &exists);
  }
  bool inSection = false;
  for (const auto& line : lines) {
    if (auto s = SectionName(line)) {
      inSection = vyx::EqualsNoCase(*s, section);
      continue;
    }
    if (!inSection) continue;
    std::string k, v;
    // The first matching key in file order wins, even when the section header appears more than
    // once.
    if (KeyOf(line, &k, &v) && vyx::EqualsNoCase(k, key)) {
      // Surrounding quotes are not part of the value.
      if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
        v = v.substr(1, v.size() - 2);
      return v;
    }
  }
  return std::nullopt;
}

}  // namespace

extern "C" UINT GetPrivateProfileIntA(const char* section, const char* key, int defaultValue, const char* file) {
  auto v = Lookup(section, key, file);
  if (!v) return static_cast<UINT>(defaultValue);
  const char* s = v->c_str();
  char* end = nullptr;
  // Base 0: "0x1F" gives 31, a leading 0 reads as octal, and "-1" becomes 0xFFFFFFFF through the
  // cast. A value that is present but has no leading number gives 0, not the default.
  long long n = std::strtoll(s, &end, 0);
  if (end == s) return 0;
  return static_cast<UINT>(n);
}

extern "C" DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue, char* buf,
                                          DWORD size, const char* file) {
  // A null or zero-size buffer gets nothing written, not even a terminator.
  if (!buf || size == 0) return 0;
  auto v = Lookup(section, key, file);
  std::string value = v ? *v : (defaultValue ? Trim(defaultValue) : std::string());
  // Leaves room for the terminator: value "abcdef" with size 4 copies "abc" and returns 3.
  size_t n = std::min<size_t>(value.size(), size - 1);
  std::memcpy(buf, value.data(), n);
  buf[n] = '\0';
  return static_cast<DWORD>(n);
}

extern "C" BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value, const char* file) {
  if (!section || !file) return FALSE;
  std::lock_guard<std::mutex> lk(ProfileMutex());
  bool exists = false;
  std::vector<std::string> lines = ReadLines(file, &exists);

  std::vector<std::string> out;
  out.reserve(lines.size() + 2);
  bool inSection = false, sectionSeen = false, done = false;
  size_t sectionEnd = 0;  // index in `out` after the last line of our section
  for (const auto& line : lines) {
    if (auto s = SectionName(line)) {
      inSection = vyx::EqualsNoCase(*s, section);
      if (inSection) sectionSeen = true;
      if (inSection && !key) continue;  // deleting the section: drop its header
      out.push_back(line);
      if (inSection) sectionEnd = out.size();
      continue;
    }
    if (inSection) {
      if (!key) continue;  // deleting the section: drop its lines
      std::string k;
      // Only the first match is replaced, or dropped when value is null; later duplicates are
      // copied as they are. The new line uses the caller's spelling of the key.
      if (!done && KeyOf(line, &k, nullptr) && vyx::EqualsNoCase(k, key)) {
        done = true;
        if (value) out.push_back(std::string(key) + "=" + value);
        sectionEnd = out.size();
        continue;
      }
      out.push_back(line);
      // Blank lines do not move sectionEnd, so a new key lands after the section's last non-blank
      // line. For "[a]","x=1","","[b]", sectionEnd is 2 and "y=2" goes in before the blank line.
      if (!Trim(line).empty()) sectionEnd = out.size();
      continue;
    }
    out.push_back(line);
  }
  if (key && value && !done) {
    std::string entry = std::string(key) + "=" + value;
    // With several matching sections, sectionEnd points into the last one. With none, a new
    // section is appended at the end of the file.
    if (sectionSeen) {
      out.insert(out.begin() + static_cast<long>(sectionEnd), entry);
    } else {
      out.push_back(std::string("[") + section + "]");
      out.push_back(entry);
    }
  }
  if (!exists && (!key || !value)) return TRUE;  // nothing to delete

  // Because a temporary copy is written and then renamed over the file, the file is replaced whole
  // or not at all. Every line is written with LF, and a byte-order mark that ReadLines removed is
  // not put back.
  std::string tmp = std::string(file) + ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    if (!o) return FALSE;
    for (const auto& l : out) o << l << "\n";
    if (!o.flush()) return FALSE;
  }
  if (std::rename(tmp.c_str(), file) != 0) {
    std::remove(tmp.c_str());
    return FALSE;
  }
  return TRUE;
}

namespace vyx {

std::string ProfileString(const std::string& file, const std::string& section, const std::string& key,
                          const std::string& defaultValue) {
  auto v = Lookup(section.c_str(), key.c_str(), file.c_str());
  return v ? *v : defaultValue;
}

bool ProfileHasKey(const std::string& file, const std::string& section, const std::string& key) {
  return Lookup(section.c_str(), key.c_str(), file.c_str()).has_value();
}

}  // namespace vyx

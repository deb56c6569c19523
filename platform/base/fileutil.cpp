/*
 * Splits path strings on '/' only, folds ASCII case, and answers file queries through stat.
 * FindFileNoCase uses the folding to find a name whatever its case. The program's and modules'
 * locations come from /proc/self/exe and dladdr.
 */
#include "platform/base/fileutil.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

namespace vyx {

// Only A to Z fold, so bytes outside ASCII compare exactly.
static char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
  // The size check comes first, so substr never starts before the beginning of the string.
  return s.size() >= suffix.size() && EqualsNoCase(s.substr(s.size() - suffix.size()), suffix);
}

std::string ToLowerAscii(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = LowerAscii(c);
  return r;
}

std::string FileNameOf(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ExtensionOf(std::string_view path) {
  std::string name = FileNameOf(path);
  // Searches the last component only: "a.b/c" gives "", "x.tar.gz" gives ".gz", and ".rc" gives
  // ".rc".
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string FolderOf(std::string_view path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return std::string();
  // Keeps the root: "/x" gives "/", not "".
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string r(folder);
  if (r.back() != '/') r += '/';
  r += name;
  return r;
}

std::optional<std::string> FindFileNoCase(const std::string& folder, const std::string& name) {
  std::string exact = JoinPath(folder, name);
  struct stat st;
  // The exact name wins if anything exists there, a folder included.
  if (::stat(exact.c_str(), &st) == 0) return exact;
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return std::nullopt;
  std::optional<std::string> found;
  // Takes the first case-insensitive match in readdir order, which is unspecified when several
  // names differ only in case.
  while (dirent* e = ::readdir(d)) {
    if (EqualsNoCase(e->d_name, name)) {
      found = JoinPath(folder, e->d_name);
      break;
    }
  }
  ::closedir(d);
  return found;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

long long FileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

bool MakeDirectories(const std::string& path) {
  std::error_code ec;
  // The error code is ignored. Success is judged by whether a folder exists afterwards, so a
  // folder that already exists gives true.
  std::filesystem::create_directories(path, ec);
  return IsDirectory(path);
}

std::string ExecutablePath() {
  char buf[PATH_MAX];
  // readlink adds no terminator, so one byte of the buffer is kept for it.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return std::string();
  buf[n] = '\0';
  return buf;
}

std::string ExecutableFolder() { return FolderOf(ExecutablePath()); }

std::string ModulePathOf(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || !info.dli_fname) return std::string();
  std::string p = info.dli_fname;
  char real[PATH_MAX];
  // Resolves symlinks and relative parts, and falls back to the loader's name when that fails.
  if (::realpath(p.c_str(), real)) return real;
  return p;
}

std::string ModuleFolderOf(const void* address) { return FolderOf(ModulePathOf(address)); }

std::string TempFolder() {
  const char* t = std::getenv("TMPDIR");
  std::string r = (t && *t) ? t : "/tmp";
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

}  // namespace vyx

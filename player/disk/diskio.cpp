#include "player/disk/diskio.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/base/fileutil.h"

namespace vyxdisk {

ReadOnlyFile::~ReadOnlyFile() { Close(); }

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_size(std::exchange(other.m_size, 0)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    Close();
    m_fd = std::exchange(other.m_fd, -1);
    m_size = std::exchange(other.m_size, 0);
  }
  return *this;
}

bool ReadOnlyFile::Open(const std::string& path) {
  Close();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  m_fd = fd;
  m_size = static_cast<uint64_t>(st.st_size);
  return true;
}

void ReadOnlyFile::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_size = 0;
}

long long ReadOnlyFile::ReadSome(uint64_t offset, void* buf, size_t n) const {
  if (m_fd < 0) return -1;
  size_t got = 0;
  auto* out = static_cast<char*>(buf);
  while (got < n) {
    ssize_t r = ::pread(m_fd, out + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<long long>(got);
}

bool ReadOnlyFile::ReadExact(uint64_t offset, void* buf, size_t n) const {
  return ReadSome(offset, buf, n) == static_cast<long long>(n);
}

FolderNames::FolderNames(std::string folder) : m_folder(std::move(folder)) {}

void FolderNames::List() {
  m_listed = true;
  DIR* d = ::opendir(m_folder.empty() ? "." : m_folder.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    m_exact.insert(std::move(n));
  }
  ::closedir(d);
}

std::string FolderNames::Find(const std::string& name) {
  if (name.empty()) return {};
  if (!m_listed) List();
  if (m_exact.count(name)) return vyx::JoinPath(m_folder, name);
  if (m_folded.empty()) {
    // Names differing in case only are looked up once a name misses.
    for (const std::string& n : m_exact) m_folded.emplace(vyx::ToLowerAscii(n), n);
  }
  auto it = m_folded.find(vyx::ToLowerAscii(name));
  if (it != m_folded.end()) return vyx::JoinPath(m_folder, it->second);
  return {};
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int CreateFileBeside(const std::string& path, std::string* tempPath) {
  static constexpr char kSuffix[] = ".part";
  std::string templ = path + ".XXXXXX" + kSuffix;
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  const int fd = ::mkostemps(buf.data(), sizeof kSuffix - 1, O_CLOEXEC);
  if (fd < 0) return -1;
  ::fchmod(fd, 0644);
  if (tempPath) *tempPath = buf.data();
  return fd;
}

std::string FileErrorText(int err) {
  switch (err) {
    case ENOSPC: return "磁盘空间不足";
    case EDQUOT: return "超出磁盘配额";
    case EFBIG: return "文件超过大小限制";
    case EROFS: return "磁盘只读";
    case EACCES:
    case EPERM: return "没有写入权限";
    case ENOENT: return "路径不存在";
    case EISDIR: return "是文件夹";
    case EIO: return "磁盘读写错误";
    case ECANCELED: return "已取消";
    default: return std::strerror(err);
  }
}

}  // namespace vyxdisk

#include "player/disk/diskio.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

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

}  // namespace vyxdisk

#include "player/disk/diskio.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/base/fileutil.h"

namespace vyxdisk {

namespace {

std::atomic<bool> g_readFaultSet{false};
std::mutex g_readFaultMutex;
ReadFault g_readFault;

}  // namespace

void SetReadFault(ReadFault fault) {
  std::lock_guard<std::mutex> lock(g_readFaultMutex);
  g_readFaultSet.store(static_cast<bool>(fault));
  g_readFault = std::move(fault);
}

ReadOnlyFile::~ReadOnlyFile() { Close(); }

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_size(std::exchange(other.m_size, 0)),
      m_path(std::exchange(other.m_path, {})) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    Close();
    m_fd = std::exchange(other.m_fd, -1);
    m_size = std::exchange(other.m_size, 0);
    m_path = std::exchange(other.m_path, {});
  }
  return *this;
}

bool ReadOnlyFile::StillAtPath() const {
  struct stat opened {
  }, named{};
  return m_fd >= 0 && ::fstat(m_fd, &opened) == 0 && ::stat(m_path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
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
  m_path = path;
  return true;
}

void ReadOnlyFile::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_size = 0;
  m_path.clear();
}

int ReadOnlyFile::InjectedFault(uint64_t offset, size_t n) const {
  if (!g_readFaultSet.load()) return 0;
  ReadFault fault;
  {
    std::lock_guard<std::mutex> lock(g_readFaultMutex);
    fault = g_readFault;
  }
  return fault ? fault(m_path, offset, n) : 0;
}

long long ReadOnlyFile::ReadSome(uint64_t offset, void* buf, size_t n) const {
  if (m_fd < 0) {
    errno = EBADF;
    return -1;
  }
  if (const int err = InjectedFault(offset, n)) {
    errno = err;
    return -1;
  }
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

bool ReadOnlyFile::ReadExact(uint64_t offset, void* buf, size_t n, int* readError) const {
  const long long got = ReadSome(offset, buf, n);
  if (readError) *readError = got < 0 ? errno : 0;
  return got == static_cast<long long>(n);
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

namespace {

// The folder part of a path, with its "/" ("" for a bare name).
std::string FolderPart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Flushes a folder's entries, so that a name just given survives a power cut.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string ResolveSavePath(const std::string& path) {
  std::string at = path;
  // As many links as the system follows in one path.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::vector<char> buf(PATH_MAX);
    const ssize_t n = ::readlink(at.c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return at;
    std::string to(buf.data(), static_cast<size_t>(n));
    // A relative target is taken from the link's own folder.
    at = to[0] == '/' ? to : FolderPart(at) + to;
  }
  return at;
}

int ReplaceRefusal(const std::string& path) {
  if (path.empty()) return ENOENT;
  if (path.back() == '/') return EISDIR;
  struct stat st;
  // Nothing of that name: whether the folder takes it shows when it is made.
  if (::lstat(path.c_str(), &st) != 0) return 0;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (S_ISLNK(st.st_mode)) return ELOOP;  // a link still, after every link was followed
  if (!S_ISREG(st.st_mode)) return EINVAL;
  // The rename that puts the new file in place needs only the folder: the
  // file's own permission is asked here, and a file marked read-only is kept
  // even from a user the system would let write it.
  if ((st.st_mode & 0222) == 0) return EACCES;
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

namespace {

// The files CreateFileBeside made and no one finished or removed yet.
std::mutex g_unfinishedMutex;
std::vector<std::string>& Unfinished() {
  static auto* files = new std::vector<std::string>;  // used at exit: never destroyed
  return *files;
}

void Finished(const std::string& temp) {
  std::lock_guard<std::mutex> lock(g_unfinishedMutex);
  std::erase(Unfinished(), temp);
}

}  // namespace

void RemoveFileBeside(const std::string& temp) {
  if (temp.empty()) return;
  ::unlink(temp.c_str());
  Finished(temp);
}

void RemoveUnfinishedFiles() {
  std::vector<std::string> files;
  {
    std::lock_guard<std::mutex> lock(g_unfinishedMutex);
    files.swap(Unfinished());
  }
  for (const std::string& f : files) ::unlink(f.c_str());
}

int CreateFileBeside(const std::string& path, std::string* tempPath) {
  static constexpr char kSuffix[] = ".part";
  static constexpr size_t kAdded = 7 + sizeof kSuffix - 1;  // ".XXXXXX.part"
  const std::string folder = FolderPart(path);
  std::string name = path.substr(folder.size());
  long most = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  if (most <= 0) most = NAME_MAX;
  if (name.size() + kAdded > static_cast<size_t>(most)) {
    // A name the folder takes only just would not take the added part: cut,
    // never inside a UTF-8 character.
    size_t keep = static_cast<size_t>(most) > kAdded ? static_cast<size_t>(most) - kAdded : 0;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    name.resize(keep);
  }
  const std::string templ = folder + name + ".XXXXXX" + kSuffix;
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  const int fd = ::mkostemps(buf.data(), sizeof kSuffix - 1, O_CLOEXEC);
  if (fd < 0) return -1;
  ::fchmod(fd, 0644);
  if (tempPath) *tempPath = buf.data();
  std::lock_guard<std::mutex> lock(g_unfinishedMutex);
  Unfinished().emplace_back(buf.data());
  return fd;
}

int MoveIntoPlace(const std::string& temp, const std::string& target, bool replace) {
  if (replace) {
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) ::chmod(temp.c_str(), st.st_mode & 07777);
    if (::rename(temp.c_str(), target.c_str()) != 0) return errno;
  } else if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without the no-replace rename: a link, which never replaces either.
    if (::link(temp.c_str(), target.c_str()) != 0) return errno;
    ::unlink(temp.c_str());
  }
  Finished(temp);
  SyncFolder(FolderPart(target));
  return 0;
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
    case ENOTDIR: return "路径中有不是文件夹的部分";
    case EISDIR: return "是文件夹";
    case ENAMETOOLONG: return "文件名太长";
    case ELOOP: return "符号链接层数过多";
    case EINVAL: return "无效的文件或文件名";
    case EEXIST: return "文件已存在";
    case EBUSY:
    case ETXTBSY: return "文件正被使用";
    case EMFILE:
    case ENFILE: return "打开的文件过多";
    case ENOMEM: return "内存不足";
    case EIO: return "磁盘读写错误";
    // A disk that went away: unplugged or unmounted (ENODEV, ENXIO, a card
    // reader without its card ENOMEDIUM), a user-space file system whose
    // process ended (ECONNABORTED for the calls in flight, ENOTCONN after),
    // a network share lost (ESTALE, ETIMEDOUT, EHOSTDOWN, ESHUTDOWN,
    // ECONNRESET, ENETDOWN). EIO above stays a read or write error: a
    // failing disk gives it as well as one pulled out.
    case ENOTCONN:
    case ECONNABORTED:
    case ECONNRESET:
    case ENODEV:
    case ENXIO:
    case ENOMEDIUM:
    case ESTALE:
    case ESHUTDOWN:
    case EHOSTDOWN:
    case ENETDOWN:
    case ETIMEDOUT: return "磁盘已断开";
    case ECANCELED: return "已取消";
    default: return "系统错误" + std::to_string(err);
  }
}

}  // namespace vyxdisk

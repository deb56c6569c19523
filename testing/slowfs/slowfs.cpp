// slowfs: a read-only FUSE pass-through that behaves like a slow or failing
// disk, for benchmarks and trials by hand (tests never need it).
//
//   slowfs SOURCE MOUNTPOINT [--rate BYTES_PER_SECOND] [--latency-us N]
//          [--control DIR] [--no-cache]
//
// SOURCE's tree appears read-only under MOUNTPOINT. The program stays in the
// foreground; end it with `fusermount3 -u MOUNTPOINT` (or kill it: the mount
// then answers ENOTCONN, as an unplugged USB disk does).
//
//   --rate       reads are paced to this many bytes a second, all files and
//                threads together (100 MiB/s is 104857600); 0, the default,
//                does not pace
//   --latency-us every read call waits this long first (a dock's seek time)
//   --control    a folder whose files steer the disk while it is mounted:
//                  hang   while it exists, every call waits (a disk or share
//                         that stops answering); remove it to let them go on.
//                         A call whose process is killed or ends gives up
//                         (EINTR), hung or paced, as a share's reads do
//                  fail   while it exists, reads fail; the file may hold an
//                         errno number (default EIO, 5)
//   --no-cache   reads bypass the page cache (each read reaches slowfs)
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Options {
  std::string source;
  std::string control;
  double rate = 0;         // bytes a second, 0 = unpaced
  long latencyUs = 0;
  bool noCache = false;
};

Options g_opt;
std::mutex g_paceLock;
std::chrono::steady_clock::time_point g_nextFree;

std::string Real(const char* path) { return g_opt.source + path; }

bool ControlExists(const char* name, std::string* content = nullptr) {
  if (g_opt.control.empty()) return false;
  std::string p = g_opt.control + "/" + name;
  FILE* f = std::fopen(p.c_str(), "r");
  if (!f) return false;
  if (content) {
    char buf[32] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    content->assign(buf, n);
  }
  std::fclose(f);
  return true;
}

// Every call passes here first: a "hung" disk holds it as long as the file is
// there, or until the caller gives up (the kernel interrupts the request when
// the reading process is killed or ends, as a hung share's reads are): false.
bool Gate() {
  while (ControlExists("hang")) {
    if (fuse_interrupted()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Paces `bytes` against the shared budget: the caller sleeps until the disk
// would have delivered them, or gives up with the caller (false), as Gate.
bool Pace(size_t bytes) {
  if (g_opt.latencyUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(g_opt.latencyUs));
  if (g_opt.rate <= 0 || bytes == 0) return true;
  std::chrono::steady_clock::time_point until;
  {
    std::lock_guard<std::mutex> lock(g_paceLock);
    auto now = std::chrono::steady_clock::now();
    if (g_nextFree < now) g_nextFree = now;
    g_nextFree += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) / g_opt.rate));
    until = g_nextFree;
  }
  // A disk that stops answering mid-read holds the reads under way too.
  while (std::chrono::steady_clock::now() < until || ControlExists("hang")) {
    if (fuse_interrupted()) return false;
    std::this_thread::sleep_until(std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
  }
  return true;
}

int DoGetattr(const char* path, struct stat* st, fuse_file_info*) {
  if (!Gate()) return -EINTR;
  if (lstat(Real(path).c_str(), st) != 0) return -errno;
  st->st_mode &= ~static_cast<mode_t>(0222);
  return 0;
}

int DoReadlink(const char* path, char* buf, size_t size) {
  if (!Gate()) return -EINTR;
  if (size == 0) return -EINVAL;
  ssize_t n = readlink(Real(path).c_str(), buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = '\0';
  return 0;
}

int DoReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
              fuse_readdir_flags) {
  if (!Gate()) return -EINTR;
  DIR* d = opendir(Real(path).c_str());
  if (!d) return -errno;
  while (dirent* e = readdir(d)) {
    struct stat st {};
    st.st_ino = e->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(e->d_type));
    if (fill(buf, e->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0))) break;
  }
  closedir(d);
  return 0;
}

int DoOpen(const char* path, fuse_file_info* fi) {
  if (!Gate()) return -EINTR;
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  int fd = open(Real(path).c_str(), O_RDONLY);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  if (g_opt.noCache) fi->direct_io = 1;
  else fi->keep_cache = 1;  // like a local disk: what was read stays cached across opens
  return 0;
}

int DoRead(const char*, char* buf, size_t size, off_t off, fuse_file_info* fi) {
  if (!Gate()) return -EINTR;
  std::string err;
  if (ControlExists("fail", &err)) {
    int e = std::atoi(err.c_str());
    return -(e > 0 ? e : EIO);
  }
  ssize_t n = pread(static_cast<int>(fi->fh), buf, size, off);
  if (n < 0) return -errno;
  if (!Pace(static_cast<size_t>(n))) return -EINTR;
  return static_cast<int>(n);
}

int DoRelease(const char*, fuse_file_info* fi) {
  close(static_cast<int>(fi->fh));
  return 0;
}

int DoStatfs(const char* path, struct statvfs* st) {
  if (!Gate()) return -EINTR;
  if (statvfs(Real(path).c_str(), st) != 0) return -errno;
  return 0;
}

int DoAccess(const char* path, int mask) {
  if (!Gate()) return -EINTR;
  if (mask & W_OK) return -EROFS;
  if (access(Real(path).c_str(), mask) != 0) return -errno;
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: slowfs SOURCE MOUNTPOINT [--rate BYTES_PER_SECOND] [--latency-us N]"
               " [--control DIR] [--no-cache]\n");
  return 2;
}

std::string Absolute(const std::string& p) {
  char* r = realpath(p.c_str(), nullptr);
  if (!r) return {};
  std::string s(r);
  std::free(r);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> plain;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) { std::fprintf(stderr, "slowfs: %s needs a value\n", name); std::exit(2); }
      return argv[++i];
    };
    if (a == "--rate") g_opt.rate = std::strtod(value("--rate"), nullptr);
    else if (a == "--latency-us") g_opt.latencyUs = std::strtol(value("--latency-us"), nullptr, 10);
    else if (a == "--control") g_opt.control = Absolute(value("--control"));
    else if (a == "--no-cache") g_opt.noCache = true;
    else if (!a.empty() && a[0] == '-') return Usage();
    else plain.push_back(a);
  }
  if (plain.size() != 2) return Usage();
  g_opt.source = Absolute(plain[0]);
  if (g_opt.source.empty()) { std::fprintf(stderr, "slowfs: no folder %s\n", plain[0].c_str()); return 2; }

  static fuse_operations ops{};
  ops.getattr = DoGetattr;
  ops.readlink = DoReadlink;
  ops.readdir = DoReaddir;
  ops.open = DoOpen;
  ops.read = DoRead;
  ops.release = DoRelease;
  ops.statfs = DoStatfs;
  ops.access = DoAccess;

  std::vector<std::string> fuseArgs = {argv[0], plain[1], "-f", "-o", "ro,default_permissions,fsname=slowfs,max_threads=16"};
  std::vector<char*> fargv;
  for (auto& s : fuseArgs) fargv.push_back(s.data());
  return fuse_main(static_cast<int>(fargv.size()), fargv.data(), &ops, nullptr);
}

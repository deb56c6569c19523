/*
 * Creates one scratch folder per process on first use and registers its removal at exit, writes
 * whole files or parts at an offset through a pwrite loop, cuts input at a separator, and reports
 * a failed check by printing it and aborting. ScratchDir must run before ClearScratch or
 * RemoveScratch can find the folder; each of them calls it first.
 */
#include "fuzz/fuzzsupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace vyxfuzz {
namespace {

std::string MakeScratch() {
  // Prefers /dev/shm when writable, else TMPDIR, else /tmp.
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                   : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  std::string templ = std::string(base) + "/vyxfuzz.XXXXXX";
  // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable NUL-terminated copy, not
  // the std::string's buffer.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) Fail(__FILE__, __LINE__, "no scratch folder");
  return buf.data();
}

void RemoveScratch() {
  ClearScratch();
  // rmdir removes only an empty folder, hence the clearing first.
  rmdir(ScratchDir().c_str());
}

bool WriteAll(int fd, const uint8_t* data, size_t n, uint64_t offset) {
  while (n > 0) {
    ssize_t w = pwrite(fd, data, n, static_cast<off_t>(offset));
    // pwrite may write fewer bytes than asked; a zero or negative count ends the loop with false
    // instead of retrying forever.
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
    offset += static_cast<uint64_t>(w);
  }
  return true;
}

}  // namespace

const std::string& ScratchDir() {
  // Never destroyed: the exit handler that removes the folder still needs it.
  static const std::string* dir = [] {
    auto* d = new std::string(MakeScratch());
    std::atexit(RemoveScratch);
    return d;
  }();
  return *dir;
}

void ClearScratch() {
  DIR* d = opendir(ScratchDir().c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    unlink((ScratchDir() + "/" + e->d_name).c_str());
  }
  closedir(d);
}

bool WriteFile(const std::string& path, const uint8_t* data, size_t n) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data, n, 0);
  return close(fd) == 0 && ok;
}

bool WriteAt(const std::string& path, uint64_t offset, const uint8_t* data, size_t n) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data, n, offset);
  struct stat st;
  // An empty part still makes the file reach its offset.
  if (ok && fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) < offset)
    ok = ftruncate(fd, static_cast<off_t>(offset)) == 0;
  return close(fd) == 0 && ok;
}

std::vector<std::string_view> Split(std::string_view input, std::string_view separator) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  for (;;) {
    // Example: "aSEPbSEP" split at "SEP" gives {"a", "b", ""}; an empty input gives one empty
    // part, so parts[0] always exists.
    size_t at = input.find(separator, from);
    if (at == std::string_view::npos) {
      parts.push_back(input.substr(from));
      return parts;
    }
    parts.push_back(input.substr(from, at - from));
    from = at + separator.size();
  }
}

void Fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::fflush(stderr);
  // abort makes libFuzzer treat the failed check as a crash and keep the input.
  std::abort();
}

}  // namespace vyxfuzz

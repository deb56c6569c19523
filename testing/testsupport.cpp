/*
 * Implements the shared test helpers. A temporary folder is created with mkdtemp and removed
 * recursively when its owner is destroyed. Whole files are read and written through binary
 * streams, and shell commands run through popen. Process measurements come from getrusage and
 * /proc. The readers return empty results when a file is missing, and the writers report the
 * stream's state.
 */
#include "testing/testsupport.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/base/fileutil.h"

namespace vyx::testing {

TempDir::TempDir() {
  std::string tmpl = vyx::TempFolder() + "/vyxtest.XXXXXX";
  // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, null-terminated copy of
  // the template.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string LoopbackAddress(int host) {
  // Both octets fall in 1..254. Pid 1000 gives 1 + (1000 / 254) % 254 = 4 and 1 + 1000 % 254 =
  // 239, so the address is 127.4.239.host. Pids that differ by 64516 share an address.
  const long pid = static_cast<long>(::getpid());
  return "127." + std::to_string(1 + (pid / 254) % 254) + "." + std::to_string(1 + pid % 254) + "." +
         std::to_string(host);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  // A missing file leaves the stream failed, so the result is empty.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

int RunCommand(const std::string& command, std::string* output) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return -1;
  std::array<char, 4096> buf;
  size_t n;
  // Output is drained even when it is not wanted, so the command never blocks on a full pipe while
  // pclose waits for it.
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
    if (output) output->append(buf.data(), n);
  int status = ::pclose(p);
  // A command ended by a signal returns -1, the same as a failed popen.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double ProcessCpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double FfmpegBenchmarkCpu(const std::string& text) {
  // rfind makes the last benchmark line win. atof stops at the unit, so "utime=1.25s stime=0.50s"
  // gives 1.75.
  const size_t u = text.rfind("utime="), s = text.rfind("stime=");
  if (u == std::string::npos || s == std::string::npos) return -1;
  return std::atof(text.c_str() + u + 6) + std::atof(text.c_str() + s + 6);
}

bool HaveProgram(const std::string& name) { return RunCommand("command -v " + name + " >/dev/null 2>&1") == 0; }

std::string BuildDir() {
  const char* b = std::getenv("VYX_BUILD_DIR");
  return b ? b : std::filesystem::current_path().string();
}

std::string SourceDir() {
  const char* s = std::getenv("VYX_SOURCE_DIR");
  return s ? s : std::string();
}

int ThreadCount() {
  std::error_code ec;
  int n = 0;
  // Without /proc the iterator reports an error and the count stays 0.
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

}  // namespace vyx::testing

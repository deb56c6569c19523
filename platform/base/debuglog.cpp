/*
 * Debug text goes to stderr when enabled and to every registered sink. The sinks live in an
 * id-keyed table under one mutex. DebugLogCapture is one such sink; it stores lines for later
 * queries.
 */
#include "platform/base/debuglog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

struct SinkTable {
  std::mutex m;
  std::map<int, vyx::DebugSink> sinks;
  int next = 1;
};

SinkTable& Table() {
  static SinkTable* t = new SinkTable;  // lives for the whole process
  return *t;
}

bool ToStderr() {
  // Read once, so changing VYX_DEBUG after the first line has no effect; unset, empty or "0" means
  // off.
  static const bool on = [] {
    const char* v = std::getenv("VYX_DEBUG");
    return v && *v && std::strcmp(v, "0") != 0;
  }();
  return on;
}

}  // namespace

extern "C" void OutputDebugStringA(const char* text) {
  if (!text) return;
  std::string line(text);
  if (ToStderr()) {
    std::fputs(text, stderr);
    // Only stderr gets the added newline; sinks see the text exactly as given.
    if (line.empty() || line.back() != '\n') std::fputc('\n', stderr);
  }
  SinkTable& t = Table();
  std::lock_guard<std::mutex> lk(t.m);
  // Sinks run under the table lock, so a sink must not add or remove sinks or write debug output
  // itself.
  for (auto& [id, sink] : t.sinks) sink(line);
}

namespace vyx {

static void VPrint(size_t size, const char* fmt, va_list ap) {
  std::string buf(size, '\0');
  int n = std::vsnprintf(buf.data(), size, fmt, ap);
  if (n < 0) return;
  // vsnprintf returns the full length it wanted. With size 8 and 20 characters, n is 20 and the
  // text is cut to 7.
  buf.resize(std::min(static_cast<size_t>(n), size ? size - 1 : 0));
  OutputDebugStringA(buf.c_str());
}

void DebugPrintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  VPrint(1024, fmt, ap);
  va_end(ap);
}

void DebugPrintfSized(size_t bufferSize, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  VPrint(bufferSize, fmt, ap);
  va_end(ap);
}

int AddDebugSink(DebugSink sink) {
  SinkTable& t = Table();
  std::lock_guard<std::mutex> lk(t.m);
  int id = t.next++;
  t.sinks.emplace(id, std::move(sink));
  return id;
}

void RemoveDebugSink(int id) {
  SinkTable& t = Table();
  std::lock_guard<std::mutex> lk(t.m);
  t.sinks.erase(id);
}

DebugLogCapture::DebugLogCapture() {
  // Removal in the destructor takes the same lock, so it waits for any sink call in progress; the
  // captured this is never used afterwards.
  id_ = AddDebugSink([this](const std::string& line) {
    std::lock_guard<std::mutex> lk(m_);
    lines_.push_back(line);
  });
}

DebugLogCapture::~DebugLogCapture() { RemoveDebugSink(id_); }

std::vector<std::string> DebugLogCapture::lines() const {
  std::lock_guard<std::mutex> lk(m_);
  return lines_;
}

bool DebugLogCapture::contains(const std::string& fragment) const { return count(fragment) > 0; }

size_t DebugLogCapture::count(const std::string& fragment) const {
  std::lock_guard<std::mutex> lk(m_);
  size_t n = 0;
  for (const auto& l : lines_)
    if (l.find(fragment) != std::string::npos) ++n;
  return n;
}

void DebugLogCapture::clear() {
  std::lock_guard<std::mutex> lk(m_);
  lines_.clear();
}

}  // namespace vyx

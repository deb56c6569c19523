#pragma once
// The debugger output of the system. Quiet by default; VYX_DEBUG=1 sends every
// line to stderr. Tests capture lines with DebugLogCapture.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/export.h"

extern "C" VYX_EXPORT void OutputDebugStringA(const char* text);

namespace vyx {

// printf-style line into a buffer of `bufferSize` bytes (truncating), then to
// the debug output. Nothing is written when formatting fails.
VYX_EXPORT void DebugPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
VYX_EXPORT void DebugPrintfSized(size_t bufferSize, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

using DebugSink = std::function<void(const std::string&)>;
// Adds a sink that sees every line; returns an id for RemoveDebugSink.
VYX_EXPORT int AddDebugSink(DebugSink sink);
VYX_EXPORT void RemoveDebugSink(int id);

// Collects every debug line written while it lives (from any thread).
class VYX_EXPORT DebugLogCapture {
 public:
  DebugLogCapture();
  ~DebugLogCapture();
  DebugLogCapture(const DebugLogCapture&) = delete;
  DebugLogCapture& operator=(const DebugLogCapture&) = delete;
  std::vector<std::string> lines() const;
  bool contains(const std::string& fragment) const;
  size_t count(const std::string& fragment) const;
  void clear();

 private:
  int id_;
  mutable std::mutex m_;
  std::vector<std::string> lines_;
};

}  // namespace vyx

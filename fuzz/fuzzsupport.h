#pragma once
// Shared pieces of the fuzz programs: a scratch folder of the process, whole
// files written from the input, input cut into parts at a separator, and a
// check that stops the run like a crash so that libFuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace vyxfuzz {

// A folder of this process (in memory when /dev/shm exists), removed at exit.
const std::string& ScratchDir();
// Empties the scratch folder (files only; it has no subfolders).
void ClearScratch();
// Writes `n` bytes as the whole file; false on any error.
bool WriteFile(const std::string& path, const uint8_t* data, size_t n);
// Writes `n` bytes at `offset` of an existing or new file (holes stay zero).
bool WriteAt(const std::string& path, uint64_t offset, const uint8_t* data, size_t n);

// The input cut at every occurrence of `separator` (parts may be empty).
std::vector<std::string_view> Split(std::string_view input, std::string_view separator);

[[noreturn]] void Fail(const char* file, int line, const char* what);

}  // namespace vyxfuzz

// A property every parse must keep; a broken one is reported as a crash.
#define FUZZ_CHECK(cond) \
  do { \
    if (!(cond)) ::vyxfuzz::Fail(__FILE__, __LINE__, #cond); \
  } while (0)

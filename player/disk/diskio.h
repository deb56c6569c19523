#pragma once
// Small file helpers of the recorder-disk code: a read-only file with
// positioned reads that know the file's real size, and a folder listing that
// answers "does this name exist" exactly first, then without regard to case,
// the way Windows finds files.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace vyxdisk {

class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;

  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return m_fd >= 0; }
  int Fd() const { return m_fd; }
  // Size when opened.
  uint64_t Size() const { return m_size; }
  // Reads up to `n` bytes at `offset`; returns the count read (short at the
  // end of the file), or -1 on an error.
  long long ReadSome(uint64_t offset, void* buf, size_t n) const;
  // True only when all `n` bytes were read.
  bool ReadExact(uint64_t offset, void* buf, size_t n) const;

 private:
  int m_fd = -1;
  uint64_t m_size = 0;
};

// The names of one folder, listed once.
class FolderNames {
 public:
  explicit FolderNames(std::string folder);
  const std::string& Folder() const { return m_folder; }
  // Full path of `name` in the folder (exact match first, then ignoring
  // case), or "" when there is none.
  std::string Find(const std::string& name);

 private:
  void List();
  std::string m_folder;
  bool m_listed = false;
  std::unordered_set<std::string> m_exact;
  std::unordered_map<std::string, std::string> m_folded;
};

}  // namespace vyxdisk

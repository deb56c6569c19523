#pragma once
// Small file helpers of the recorder-disk code: a read-only file with
// positioned reads that know the file's real size, a folder listing that
// answers "does this name exist" exactly first, then without regard to case,
// the way Windows finds files, and what the writers of clips and conversions
// share: telling one file under two names, a new file beside its final name,
// and the cause of a failed write in the player's words.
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

// True when both paths name one existing file: the same device and inode, so
// "." and "..", symbolic links and hard links all count as the same file.
bool SameFile(const std::string& a, const std::string& b);

// Creates a new, empty file beside `path` under a name of its own
// ("<path>.XXXXXX.part"; never an existing file), readable by everyone.
// Returns its descriptor and sets *tempPath; -1 with errno kept on failure.
int CreateFileBeside(const std::string& path, std::string* tempPath);

// The cause of a failed file operation as the player tells it ("磁盘空间不足"
// for ENOSPC); the system's own text for causes without a word of ours.
std::string FileErrorText(int err);

}  // namespace vyxdisk

#pragma once
// Small file helpers of the recorder-disk code: a read-only file with
// positioned reads that know the file's real size, a folder listing that
// answers "does this name exist" exactly first, then without regard to case,
// the way Windows finds files, and what the writers of clips and conversions
// share: telling one file under two names, the file a save path names, a new
// file beside its final name that is put in place only when finished, and the
// cause of a failed file operation in the player's words.
#include <cstddef>
#include <cstdint>
#include <functional>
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
  const std::string& Path() const { return m_path; }
  // The path still names the file opened (not moved, removed or replaced).
  bool StillAtPath() const;
  // Reads up to `n` bytes at `offset`; returns the count read (short at the
  // end of the file), or -1 with errno set when the file could not be read.
  long long ReadSome(uint64_t offset, void* buf, size_t n) const;
  // True only when all `n` bytes were read. *readError (may be null) gets
  // the errno of a read that failed, 0 when the file only ended first.
  bool ReadExact(uint64_t offset, void* buf, size_t n, int* readError = nullptr) const;
  // The errno a read fault set for tests makes a read of `n` bytes at
  // `offset` fail with; 0 when the read goes ahead.
  int InjectedFault(uint64_t offset, size_t n) const;

 private:
  int m_fd = -1;
  uint64_t m_size = 0;
  std::string m_path;
};

// A check every read of a ReadOnlyFile, and every copy of a clip's source,
// asks first (tests, process-wide): an errno makes the read fail with it, as a
// disk that went away would; 0 lets it through. An empty function removes it.
using ReadFault = std::function<int(const std::string& path, uint64_t offset, size_t n)>;
void SetReadFault(ReadFault fault);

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

// The file a save path names: where a symbolic link points (through a chain
// of links, also when the file it names does not exist yet), else the path.
std::string ResolveSavePath(const std::string& path);

// Why a new file may not take the name `path`, as an errno; 0 when it may
// (also when nothing has the name). EISDIR for a folder or a path ending in
// "/"; EACCES for an existing file marked read-only (no write permission bit)
// or that the system would not open for writing (its errno then); EINVAL for
// an existing name that is no plain file (a device, a pipe).
int ReplaceRefusal(const std::string& path);

// Creates a new, empty file beside `path` under a name of its own, readable
// by everyone: "<name>.XXXXXX.part" in the folder of `path` (XXXXXX random;
// never an existing file), the name cut short at a character boundary where
// the folder would not take it whole. Returns its descriptor and sets
// *tempPath; -1 with errno kept on failure.
int CreateFileBeside(const std::string& path, std::string* tempPath);

// Removes a file CreateFileBeside made that is not to be finished.
void RemoveFileBeside(const std::string& temp);
// Removes every file CreateFileBeside made that was neither moved into place
// nor removed: what a writer held up by a disk that stopped answering left
// unfinished when the program ends without waiting for it.
void RemoveUnfinishedFiles();

// Moves a finished file written beside `target` (flushed and closed by its
// writer) to `target`, then flushes the folder so that the new name survives
// a power cut. With `replace` a file of that name is replaced and its
// permissions kept; without, a name taken fails with EEXIST. 0 on success,
// else the errno (the file `temp` is left as it was).
int MoveIntoPlace(const std::string& temp, const std::string& target, bool replace);

// The cause of a failed file operation as the player tells it ("磁盘空间不足"
// for ENOSPC, "磁盘已断开" for a disk that went away).
std::string FileErrorText(int err);

}  // namespace vyxdisk

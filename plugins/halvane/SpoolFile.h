// One session's spool file and the small file operations of the spool.
//
// A session writes <name>.active while it lives; release renames it to <name>.jsonl. The uploader
// keeps the byte offset acknowledged so far in <name>.ack (replaced atomically), and lines a
// receiver refused go to <name>.rejected. Names begin with the session's start time in
// nanoseconds, 20 digits, so sorting them sorts sessions by age.
//
// Durability: every append is one write(2) of whole lines, so a line that append accepted
// survives a crash of the process; fdatasync runs on sync() (at most every 200 ms while
// writing, and at flush and finish), and the folder is synced when a file is created or renamed.
#ifndef HALVANE_SPOOLFILE_H
#define HALVANE_SPOOLFILE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvane {

inline constexpr std::string_view kActiveSuffix = ".active";
inline constexpr std::string_view kFinishedSuffix = ".jsonl";
inline constexpr std::string_view kAckSuffix = ".ack";
inline constexpr std::string_view kRejectedSuffix = ".rejected";

class SpoolFile {
 public:
  // Creates <directory>/<baseName>.active, locked (flock) for as long as it is open so that
  // another process can tell a live session from one whose process died. Null on failure.
  static std::unique_ptr<SpoolFile> create(const std::string& directory, const std::string& baseName);
  ~SpoolFile();
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;

  // One write of whole lines. On a short write the file is cut back to its previous length, so
  // it never holds a torn line in its middle. Not synchronised: the session serialises calls.
  bool append(std::string_view lines);
  // fdatasync when something was written since the last sync.
  bool sync();
  // Syncs, closes and renames the file to <baseName>.jsonl; the file is then finished.
  void finish();

  uint64_t size() const { return size_; }
  const std::string& activePath() const { return activePath_; }

 private:
  SpoolFile(int fd, std::string directory, std::string baseName);
  int fd_;
  std::string directory_;
  std::string baseName_;
  std::string activePath_;
  uint64_t size_ = 0;
  bool dirty_ = false;
};

// fsync of a folder, so that a created or renamed entry in it survives a power loss.
void syncDirectory(const std::string& directory);
// Cuts an open file back to its last whole line; returns the bytes cut.
uint64_t cutTornTail(int fd);
// The acknowledged offset of <path-without-suffix>, 0 when none is kept.
uint64_t readAckPosition(const std::string& base);
// Replaces the acknowledged offset atomically (temporary file, fdatasync, rename).
bool writeAckPosition(const std::string& base, uint64_t offset);

}  // namespace halvane

#endif

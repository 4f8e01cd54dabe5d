// Follows a trace file as the trace writes it: new records as they arrive, and on through the
// trace's recreation of the file after a deletion or a rotation (the old file is read to its end
// first, so no record is lost or repeated), and through a truncation (read again from the start).
#ifndef TAMSEL_TOOLS_LOG_FILEFOLLOWER_H
#define TAMSEL_TOOLS_LOG_FILEFOLLOWER_H

#include "RecordStream.h"

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

namespace tamsel::log {

class FileFollower {
 public:
  using Sink = std::function<void(const TraceRecord&)>;

  explicit FileFollower(std::string path);
  ~FileFollower();
  FileFollower(const FileFollower&) = delete;
  FileFollower& operator=(const FileFollower&) = delete;

  // Hands every record that is complete now to `sink`, then looks whether the file was replaced
  // or cut. A record whose end has not come after two polls is handed out as it is. Returns
  // false while the file does not exist yet (it is opened once it does).
  bool poll(const Sink& sink);

 private:
  bool open();
  void drain(const Sink& sink);

  std::string path_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  off_t readSoFar_ = 0;
  std::unique_ptr<RecordStream> stream_;
  int idlePolls_ = 0;
};

}  // namespace tamsel::log

#endif

// Several trace streams merged in time order: the earliest head record goes first. Records
// with epoch times (JSON) compare by them; a CSV record has only its time of day, so streams
// with CSV records compare by time of day. A broken record keeps the place of the record before
// it in its own stream, and each stream's own order is kept.
#ifndef TAMSEL_TOOLS_LOG_RECORDMERGER_H
#define TAMSEL_TOOLS_LOG_RECORDMERGER_H

#include "RecordStream.h"

#include <memory>
#include <vector>

namespace tamsel::log {

class RecordMerger {
 public:
  void add(std::unique_ptr<RecordStream> stream);
  // The next record in time order, or null at the end of every stream. Valid until the next call.
  const TraceRecord* next();

 private:
  struct Input {
    std::unique_ptr<RecordStream> stream;
    TraceRecord head;
    bool live = false;
    int64_t key = 0;  // of the last record that had a time
  };
  static void advance(Input& input);
  static bool earlier(const Input& a, const Input& b);

  std::vector<std::unique_ptr<Input>> inputs_;
  Input* current_ = nullptr;
};

}  // namespace tamsel::log

#endif

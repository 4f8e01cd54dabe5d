#include "RequestBatch.h"

#include "OtlpMapping.h"

namespace halvane {

Batch makeBatch(std::string_view data, uint64_t maxRecords) {
  Batch batch;
  std::string_view prefix;
  constexpr std::string_view suffix = kLineSuffix.substr(0, kLineSuffix.size() - 1);
  std::size_t start = 0;
  while (start < data.size() && batch.records < maxRecords) {
    const std::size_t end = data.find('\n', start);
    if (end == std::string_view::npos) break;
    const std::string_view line = data.substr(start, end - start);
    if (line.empty()) {  // nothing to send: consumed
      batch.bytes += 1;
      start = end + 1;
      continue;
    }
    const std::size_t opening = line.find(kRecordsOpening);
    // A line without records would leave an empty element in the merged array.
    const bool ours = opening != std::string_view::npos && line.size() > opening + kRecordsOpening.size() + suffix.size() &&
                      line.substr(line.size() - suffix.size()) == suffix;
    const std::string_view linePrefix = ours ? line.substr(0, opening + kRecordsOpening.size()) : line;
    if (batch.records == 0) {
      prefix = linePrefix;
      batch.body.append(ours ? linePrefix : line);
    } else if (!ours || linePrefix != prefix) {
      break;  // the next request starts with this line
    } else {
      batch.body.push_back(',');
    }
    batch.bytes += line.size() + 1;
    ++batch.records;
    if (!ours) return batch;  // a line we cannot merge goes alone, as it is
    batch.body.append(line.substr(prefix.size(), line.size() - prefix.size() - suffix.size()));
    start = end + 1;
  }
  if (batch.records > 0) batch.body.append(suffix);
  return batch;
}

}  // namespace halvane

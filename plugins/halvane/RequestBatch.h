// One request's worth of spooled lines. Lines of a session that share its prefix are merged:
// their records go into one logRecords array under one resource, so a request carries the
// resource once. A line that is not of the spool's own shape goes alone, as it is.
#ifndef HALVANE_REQUESTBATCH_H
#define HALVANE_REQUESTBATCH_H

#include <cstdint>
#include <string>
#include <string_view>

namespace halvane {

struct Batch {
  std::string body;      // the request body; empty when `data` holds no whole line
  uint64_t bytes = 0;    // of `data` consumed: whole lines only (empty ones are skipped)
  uint64_t records = 0;  // lines taken
};

// The batch of the whole lines at the start of `data`, at most `maxRecords` of them.
Batch makeBatch(std::string_view data, uint64_t maxRecords);

}  // namespace halvane

#endif

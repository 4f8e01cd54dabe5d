// The reference service's handling of outside bytes: caller texts written as JSON strings (any
// bytes must give valid JSON holding valid UTF-8, unchanged when they were valid UTF-8), and
// spool files read back into request bodies (any bytes: whole lines only, never a crash).
#include "JsonWriter.h"
#include "RequestBatch.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  std::string quoted;
  const bool replaced = halvane::appendJsonString(quoted, input);
  // Strict parse: throws (and so fails the run) on invalid JSON or invalid UTF-8.
  const auto parsed = nlohmann::json::parse(quoted).get<std::string>();
  if (!replaced && parsed != input) std::abort();

  const halvane::Batch batch = halvane::makeBatch(input, size % 7 == 0 ? 1 : UINT64_MAX);
  if (batch.bytes > size || (batch.bytes > 0 && input[batch.bytes - 1] != '\n')) std::abort();
  if ((batch.records == 0) != batch.body.empty()) std::abort();
  return 0;
}

// Feeds arbitrary bytes to tamsel-log's reader as one trace stream. The records must partition
// the input (every byte belongs to exactly one record or to the newline between two), and every
// JSON line written of them must be valid JSON, whatever the bytes.
#include "RecordOutput.h"
#include "RecordStream.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  auto stream = tamsel::log::RecordStream::ofText(input, "fuzz");
  char* text = nullptr;
  std::size_t written = 0;
  FILE* out = open_memstream(&text, &written);
  check(out != nullptr);
  tamsel::log::RecordOutput output(out, {tamsel::log::OutputFormat::kJson, false, false});
  std::size_t covered = 0;
  std::size_t records = 0;
  tamsel::log::TraceRecord record;
  while (stream.next(record)) {
    check(input.compare(covered, record.raw.size(), record.raw) == 0);
    covered += record.raw.size();
    if (covered < input.size()) {
      check(input[covered] == '\n');
      ++covered;
    }
    ++records;
    output.write(record);
  }
  check(covered == input.size());
  check(output.flush());
  std::fclose(out);
  std::string_view lines(text, written);
  std::size_t objects = 0;
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    check(end != std::string_view::npos);
    check(nlohmann::json::accept(lines.substr(0, end)));
    lines.remove_prefix(end + 1);
    ++objects;
  }
  check(objects == records);
  std::free(text);
  return 0;
}

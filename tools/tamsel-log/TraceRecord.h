// One record of a trace stream as tamsel-log reads it back. Texts are views into the reader's
// buffer (or into the record's own decoded copies) and live until the reader's next record.
#ifndef TAMSEL_TOOLS_LOG_TRACERECORD_H
#define TAMSEL_TOOLS_LOG_TRACERECORD_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::log {

enum class RecordKind : uint8_t { kPrint, kVariable, kCheckpoint, kBroken };

// The time of day the trace shows, in local time.
struct ClockTime {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
  int64_t microsecondsOfDay() const {
    return ((static_cast<int64_t>(hour) * 60 + minute) * 60 + second) * 1000000 + microsecond;
  }
};

// The variable of a JSON variable record (CSV writes it only inside the message).
struct VariableFields {
  std::string_view name;
  std::string_view type;
  std::string_view value;
};

struct TraceRecord {
  RecordKind kind = RecordKind::kBroken;
  ClockTime clock;
  // Seconds and microseconds since the epoch: JSON records carry them, CSV records do not.
  std::optional<int64_t> epochSeconds;
  int32_t epochMicroseconds = 0;
  std::string_view levelName;  // as written: "ERROR", "CHECKPOINT", ...
  uint32_t level = 0;          // its number; a checkpoint counts as INFO, the level it is written at
  std::string_view module;     // as written: a JSON checkpoint or variable record has it lower-cased
  std::string_view message;
  std::optional<VariableFields> variable;
  std::string_view file;  // JSON only
  std::optional<int32_t> line;
  // A broken record: the bytes as they are (also the whole record of a parsed one).
  std::string_view raw;
  // Where it came from, for messages and merged output.
  std::string_view source;
  uint64_t lineNumber = 0;

  // Storage for texts that had to be unescaped (JSON); views above may point here.
  std::string decodedLevel, decodedModule, decodedMessage, decodedFile, decodedName, decodedType, decodedValue;
};

// The level names the trace writes, by number (0 NONE ... 9 ALL), and 255 UNINIT. nullopt for any
// other text.
std::optional<uint32_t> levelOfName(std::string_view name);
inline constexpr std::string_view kCheckpointLevelName = "CHECKPOINT";
// A level given by a person: a name in any case, or a number.
std::optional<uint32_t> levelOfArgument(std::string_view text);

}  // namespace tamsel::log

#endif

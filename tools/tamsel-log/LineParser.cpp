/*
 * Recognises and parses trace records in CSV and JSON and translates level names to numbers.
 * beginsRecord looks only at the start of a line, so a reader can split the input into records;
 * parseRecord then resets the record, picks the format by the same start and fills the fields.
 * Most text fields are views, either into the input or into the record's own decoded strings, so
 * the input must stay alive and unchanged while the record is used. Both parsers accept only known
 * level names, which parseRecord relies on when it looks the number up.
 */
#include "LineParser.h"

#include <tamsel/trace/QzTrace.h>

#include <charconv>
#include <cstring>
#include <ctime>

namespace tamsel::log {
namespace {

constexpr std::size_t kClockLength = 15;  // "HH:MM:SS.uuuuuu"

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }
// Does no checking: the caller must know that these positions exist and hold digits. parseCsv may
// call it because beginsRecord has matched the clock's shape.
int digitsAt(std::string_view text, std::size_t at, std::size_t count) noexcept {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

bool beginsWithClock(std::string_view line) noexcept {
  if (line.size() < kClockLength + 2) return false;
  // Each '0' stands for any digit and the other characters for themselves. Only the shape is
  // tested, so 99:99:99.000000 passes too.
  static constexpr char kShape[] = "00:00:00.000000, ";
  for (std::size_t i = 0; i < kClockLength + 2; ++i) {
    if (kShape[i] == '0' ? !isDigit(line[i]) : line[i] != kShape[i]) return false;
  }
  return true;
}

// The level name after the clock of a CSV line, up to its ", ".
std::string_view csvLevelName(std::string_view line) noexcept {
  // Skips the clock and the ", " after it, so the name starts at index 17.
  const std::size_t begin = kClockLength + 2;
  const std::size_t comma = line.find(", ", begin);
  return comma == std::string_view::npos ? std::string_view() : line.substr(begin, comma - begin);
}

// CHECKPOINT is written in the level's place but is no level of the library, so it is accepted
// separately here.
bool isLevelName(std::string_view name) noexcept {
  return name == kCheckpointLevelName || levelOfName(name).has_value();
}

constexpr std::string_view kJsonStart = "{ \"tv_sec\": ";

// Local time of day of an epoch second; the last conversion is kept, as records come in runs of
// the same second.
ClockTime clockOf(int64_t seconds, int32_t microseconds) {
  thread_local int64_t cachedSecond = -1;
  thread_local std::tm cached{};
  if (seconds != cachedSecond) {
    const auto time = static_cast<std::time_t>(seconds);
    // A second that cannot be converted shows as 00:00:00, and that result is kept like any other.
    if (localtime_r(&time, &cached) == nullptr) cached = std::tm{};
    cachedSecond = seconds;
  }
  return ClockTime{cached.tm_hour, cached.tm_min, cached.tm_sec, microseconds};
}

// Expects text whose first line passed beginsRecord; the clock digits and the ", " after the level
// are not checked again. On false the record may be partly filled.
bool parseCsv(std::string_view text, TraceRecord& record) {
  record.clock = ClockTime{digitsAt(text, 0, 2), digitsAt(text, 3, 2), digitsAt(text, 6, 2), digitsAt(text, 9, 6)};
  record.levelName = csvLevelName(text);
  // Start of the module: clock, separator, level name, separator. A five-letter level gives 15 + 2
  // + 5 + 2 = 24.
  std::size_t at = kClockLength + 2 + record.levelName.size() + 2;
  std::size_t messageStart = 0;
  // The bracket tells a print record from a variable record. A checkpoint has no brackets either,
  // so its level name decides.
  if (record.levelName == kCheckpointLevelName || text.substr(at, 1) != "[") {
    const std::size_t end = text.find(",\"", at);
    if (end == std::string_view::npos) return false;
    record.module = text.substr(at, end - at);
    messageStart = end + 2;
    record.kind = record.levelName == kCheckpointLevelName ? RecordKind::kCheckpoint : RecordKind::kVariable;
  } else {
    // Print records bracket the module; a module may hold commas and quotes of its own.
    const std::size_t end = text.find("],\"", at + 1);
    if (end == std::string_view::npos) return false;
    record.module = text.substr(at + 1, end - at - 1);
    messageStart = end + 3;
    record.kind = RecordKind::kPrint;
  }
  // The size test keeps the opening quote from being taken for the closing one when the text ends
  // right after it. An empty message still passes, since its closing quote stands at messageStart.
  if (text.size() <= messageStart || text.back() != '"') return false;  // cut off before its closing quote
  record.message = text.substr(messageStart, text.size() - messageStart - 1);
  if (record.kind == RecordKind::kVariable) {
    // For count=(int)5, open is 5 and close is 10, which gives the name "count", the type "int"
    // and the value "5".
    const std::size_t open = record.message.find("=(");
    const std::size_t close = open == std::string_view::npos ? open : record.message.find(')', open + 2);
    if (close == std::string_view::npos) return false;
    record.variable = VariableFields{record.message.substr(0, open), record.message.substr(open + 2, close - open - 2),
                                     record.message.substr(close + 1)};
  }
  return true;
}

// A cursor over one JSON record line; every read checks the end.
class JsonCursor {
 public:
  explicit JsonCursor(std::string_view text) : text_(text) {}

  bool atEnd() const { return at_ >= text_.size(); }
  void skipBlanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
  }
  // Skips blanks before the character and moves on only when it matches, so a failed take can be
  // followed by a try for another character.
  bool take(char c) {
    skipBlanks();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool peek(char c) {
    skipBlanks();
    return at_ < text_.size() && text_[at_] == c;
  }
  // A string's body, unescaped into `scratch` only when it has escapes.
  bool string(std::string_view& out, std::string& scratch) {
    if (!take('"')) return false;
    const std::size_t begin = at_;
    bool escaped = false;
    while (at_ < text_.size() && text_[at_] != '"') {
      // The character after a backslash is skipped with it, so an escaped quote does not end the
      // string. A backslash at the very end moves the cursor past the text, which the check after
      // the loop catches.
      if (text_[at_] == '\\') {
        escaped = true;
        ++at_;
      }
      ++at_;
    }
    if (at_ >= text_.size()) return false;
    const std::string_view body = text_.substr(begin, at_ - begin);
    ++at_;
    if (!escaped) {
      out = body;
      return true;
    }
    // Here `out` points into `scratch`, so it holds only until that string is next changed.
    return unescape(body, scratch) && (out = scratch, true);
  }
  // Reads whole numbers only. Of 1.5 it takes the 1, and the caller then fails on the point where
  // it expects a comma or brace.
  bool integer(int64_t& out) {
    skipBlanks();
    const char* begin = text_.data() + at_;
    const auto [end, error] = std::from_chars(begin, text_.data() + text_.size(), out);
    if (error != std::errc()) return false;
    at_ += static_cast<std::size_t>(end - begin);
    return true;
  }
  std::string_view rest() const { return text_.substr(std::min(at_, text_.size())); }

 private:
  // Three bytes are enough, because the code comes from four hex digits and cannot exceed 0xFFFF.
  // For example, 0xE9 becomes C3 A9 and 0x20AC becomes E2 82 AC.
  static void appendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  static bool unescape(std::string_view body, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < body.size(); ++i) {
      if (body[i] != '\\') {
        out.push_back(body[i]);
        continue;
      }
      if (++i >= body.size()) return false;
      switch (body[i]) {
        case '\\': out.push_back('\\'); break;
        case '"': out.push_back('"'); break;
        case '/': out.push_back('/'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'u': {
          uint32_t code = 0;
          // `i` stands on the 'u', so four more characters must exist. The test of `end` below
          // requires all four to be hex digits.
          if (body.size() < i + 5) return false;
          const auto [end, error] = std::from_chars(body.data() + i + 1, body.data() + i + 5, code, 16);
          if (error != std::errc() || end != body.data() + i + 5) return false;
          appendUtf8(out, code);
          // Leaves `i` on the last digit; the loop's own step moves past it.
          i += 4;
          break;
        }
        default: return false;
      }
    }
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// Reads a flat object whose values are strings or whole numbers; a nested object, true or null
// makes the record broken. Keys may come in any order, and unknown ones are read and ignored.
bool parseJson(std::string_view text, TraceRecord& record) {
  JsonCursor json(text);
  if (!json.take('{')) return false;
  bool haveSeconds = false, haveLevel = false, haveMessage = false;
  std::string_view variableName, variableType, variableValue;
  bool haveVariable = false;
  std::string unused;
  while (!json.peek('}')) {
    std::string_view key;
    if (!json.string(key, unused) || !json.take(':')) return false;
    int64_t number = 0;
    if (json.peek('"')) {
      std::string_view value;
      std::string* scratch = &unused;
      // Each field decodes into its own string of the record, since its view must survive the
      // reading of later fields.
      if (key == "level") scratch = &record.decodedLevel;
      else if (key == "module") scratch = &record.decodedModule;
      else if (key == "msg") scratch = &record.decodedMessage;
      else if (key == "file") scratch = &record.decodedFile;
      else if (key == "variable_name") scratch = &record.decodedName;
      else if (key == "variable_type") scratch = &record.decodedType;
      else if (key == "variable_value") scratch = &record.decodedValue;
      if (!json.string(value, *scratch)) return false;
      if (key == "level") {
        record.levelName = value;
        haveLevel = true;
      } else if (key == "module") {
        record.module = value;
      } else if (key == "msg") {
        record.message = value;
        haveMessage = true;
      } else if (key == "file") {
        record.file = value;
      } else if (key == "variable_name") {
        variableName = value;
        haveVariable = true;
      } else if (key == "variable_type") {
        variableType = value;
      } else if (key == "variable_value") {
        variableValue = value;
      }
    } else if (json.integer(number)) {
      if (key == "tv_sec") {
        record.epochSeconds = number;
        haveSeconds = true;
      } else if (key == "tv_nsec") {
        // The range check keeps the microseconds between 0 and 999999: 999999999 / 1000 is 999999.
        if (number < 0 || number >= 1000000000) return false;
        record.epochMicroseconds = static_cast<int32_t>(number / 1000);
      } else if (key == "line") {
        record.line = static_cast<int32_t>(number);
      }
    } else {
      return false;
    }
    if (!json.take(',') && !json.peek('}')) return false;
  }
  json.take('}');
  // What follows an object is ", ", as the trace writes it, or nothing.
  std::string_view rest = json.rest();
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r')) rest.remove_suffix(1);
  // A newline is not trimmed, so a JSON record with continuation lines joined to it is broken.
  if (!(rest.empty() || rest == ",")) return false;
  // These three are required. A missing tv_nsec leaves the microseconds at the 0 set by
  // parseRecord, and a missing module leaves an empty view.
  if (!haveSeconds || !haveLevel || !haveMessage) return false;
  if (haveVariable) record.variable = VariableFields{variableName, variableType, variableValue};
  // The checkpoint level wins over a variable name, so the kind agrees with that of the CSV form.
  record.kind = record.levelName == kCheckpointLevelName ? RecordKind::kCheckpoint
                : haveVariable                           ? RecordKind::kVariable
                                                         : RecordKind::kPrint;
  record.clock = clockOf(*record.epochSeconds, record.epochMicroseconds);
  // An unknown level makes the record broken, so that parseRecord can look the number up without a
  // test.
  return isLevelName(record.levelName);
}

}  // namespace

// Compares exactly, including case; levelOfArgument raises its text to capitals before calling
// this.
std::optional<uint32_t> levelOfName(std::string_view name) {
  // The library's names, taken once: every record line is looked up here.
  struct Names {
    std::string_view byLevel[kQzTraceLevelAll + 1];
    std::string_view uninit;
  };
  // The table holds views, so the library's name texts must last as long as the program does.
  static const Names names = [] {
    Names table;
    for (uint32_t level = kQzTraceLevelNone; level <= kQzTraceLevelAll; ++level) {
      table.byLevel[level] = QzTraceErrorLogLevelToCSTR(level);
    }
    table.uninit = QzTraceErrorLogLevelToCSTR(kQzTraceLevelUninit);
    return table;
  }();
  for (uint32_t level = kQzTraceLevelNone; level <= kQzTraceLevelAll; ++level) {
    if (name == names.byLevel[level]) return level;
  }
  if (name == names.uninit) return kQzTraceLevelUninit;
  return std::nullopt;
}

// Takes a level as a number or as a name in any case. Only a text that is a number to its end
// counts as one, and it is returned without comparing it with the known levels; "3x" is looked up
// as a name.
std::optional<uint32_t> levelOfArgument(std::string_view text) {
  uint32_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error == std::errc() && end == text.data() + text.size()) return number;
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // The same level that parseRecord gives a checkpoint record, so an argument and a record compare
  // alike.
  if (upper == kCheckpointLevelName) return kQzTraceLevelInfo;
  return levelOfName(upper);
}

bool beginsRecord(std::string_view line) noexcept {
  if (line.starts_with(kJsonStart)) return true;
  // The level name is required as well as the clock, so a message line that merely starts with a
  // time continues its record.
  return beginsWithClock(line) && isLevelName(csvLevelName(line));
}

// Callers may reuse one record, so the fields of the previous one are cleared first. The decoded
// strings keep their old text, which no view refers to until a field is decoded again.
bool parseRecord(std::string_view text, TraceRecord& record) {
  record.kind = RecordKind::kBroken;
  record.raw = text;
  record.epochSeconds.reset();
  record.epochMicroseconds = 0;
  record.variable.reset();
  record.file = {};
  record.line.reset();
  record.module = record.message = record.levelName = {};
  bool parsed = false;
  if (text.starts_with(kJsonStart)) {
    parsed = parseJson(text, record);
  } else if (beginsRecord(text.substr(0, text.find('\n')))) {
    parsed = parseCsv(text, record);
  }
  if (!parsed) {
    // A parser may have set another kind before it failed. The level is not set for a broken
    // record, so it must not be read.
    record.kind = RecordKind::kBroken;
    return false;
  }
  record.level = record.kind == RecordKind::kCheckpoint ? uint32_t{kQzTraceLevelInfo} : *levelOfName(record.levelName);
  return true;
}

}  // namespace tamsel::log

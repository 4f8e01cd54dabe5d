/*
 * Renders records into one text buffer in the chosen format and passes that buffer to the C stream
 * in large blocks. write() picks the layout, and the layouts append through shared helpers for
 * digits, escapes and quoted fields. The buffer goes out once it reaches 64 KiB or when flush() is
 * called, so the caller must flush after the last record. A failed write is remembered, so the
 * final flush() also reports failures of earlier ones.
 */
#include "RecordOutput.h"

#include <charconv>
#include <ctime>

namespace tamsel::log {
namespace {

constexpr const char* kHex = "0123456789ABCDEF";
constexpr std::size_t kLevelWidth = 10;   // "CHECKPOINT"
constexpr std::size_t kModuleWidth = 14;

// The length of the valid UTF-8 sequence at `at`, or 0.
std::size_t utf8Length(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  uint32_t min = 0;
  if (byte < 0x80) return 1;
  // min is the smallest code that needs this many bytes; the range check below uses it to refuse
  // overlong forms.
  if ((byte & 0xE0) == 0xC0) length = 2, min = 0x80;
  else if ((byte & 0xF0) == 0xE0) length = 3, min = 0x800;
  else if ((byte & 0xF8) == 0xF0) length = 4, min = 0x10000;
  else return 0;
  // A sequence cut off by the end of the text is invalid, and the loop below must not read past
  // that end.
  if (at + length > text.size()) return 0;
  // The shift leaves the lead byte's payload bits: masks 0x1F, 0x0F and 0x07 for two, three and
  // four bytes. E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
  uint32_t code = byte & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // Overlong forms, codes above U+10FFFF and surrogates are no UTF-8. C0 AF decodes to 0x2F, which
  // is below 0x80, and gives 0.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// C1 controls, written in UTF-8 (C2 80 to C2 9F): terminals may act on them too.
bool isC1(std::string_view text, std::size_t at, std::size_t length) {
  // The second byte needs no lower bound: utf8Length has already found it to be 0x80 or more. C2
  // A0, the no-break space, is no control and passes.
  return length == 2 && static_cast<unsigned char>(text[at]) == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
}

void appendHexByte(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

void appendNumber(std::string& out, int64_t value) {
  // The longest int64_t takes 20 characters with its sign. to_chars writes no terminating null, so
  // the length comes from result.ptr.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void appendDigits(std::string& out, int value, int count) {
  char digits[8];
  // Filled from the right, which gives leading zeros: 42 with a count of 6 becomes 000042. count
  // may be 8 at most, the size of digits.
  for (int i = count - 1; i >= 0; --i, value /= 10) digits[i] = static_cast<char>('0' + value % 10);
  out.append(digits, static_cast<std::size_t>(count));
}

// "HH:MM:SS.uuuuuu", as the trace writes it; the parser gives only non-negative parts.
void appendClock(std::string& out, const ClockTime& clock) {
  appendDigits(out, clock.hour, 2);
  out += ':';
  appendDigits(out, clock.minute, 2);
  out += ':';
  appendDigits(out, clock.second, 2);
  out += '.';
  appendDigits(out, clock.microsecond, 6);
}

void pad(std::string& out, std::size_t written, std::size_t width) {
  // A text as wide as its column or wider still gets one space, so it never runs into the next
  // column.
  out.append(written < width ? width - written : 1, ' ');
}

const char* colourOf(const TraceRecord& record) {
  if (record.kind == RecordKind::kBroken) return "\x1b[7m";
  // Tested before the level, because a checkpoint carries the level of INFO and would otherwise
  // get no colour.
  if (record.kind == RecordKind::kCheckpoint) return "\x1b[32m";
  switch (record.level) {
    case 1: case 2: return "\x1b[1;31m";
    case 3: return "\x1b[31m";
    case 4: return "\x1b[35m";
    case 5: return "\x1b[33m";
    case 6: return "\x1b[36m";
    // An empty colour also makes columns() leave out the reset sequence.
    case 7: return "";
    default: return "\x1b[2m";
  }
}

const char* kindName(RecordKind kind) {
  switch (kind) {
    case RecordKind::kPrint: return "print";
    case RecordKind::kVariable: return "variable";
    case RecordKind::kCheckpoint: return "checkpoint";
    case RecordKind::kBroken: break;
  }
  return "broken";
}

void appendCsvField(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (const char c : text) {
    // A quote inside a quoted field is doubled: a"b is written as "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

void RecordOutput::appendDisplayText(std::string& out, std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x20 && byte < 0x7F) {
      out += static_cast<char>(byte);
      ++at;
      continue;
    }
    // Newline and tab pass as they are. Other control bytes and DEL get length 0 and are written
    // as hex, so ESC shows as \x1B.
    const std::size_t length = byte == '\n' || byte == '\t' ? 1 : (byte < 0x80 ? 0 : utf8Length(text, at));
    // For a C1 control only the lead byte is consumed here. The byte after it then stands alone,
    // is invalid and becomes hex in the next round: C2 9B shows as \xC2\x9B.
    if (length == 0 || isC1(text, at, length)) {
      appendHexByte(out, byte);
      ++at;
      continue;
    }
    out.append(text.substr(at, length));
    at += length;
  }
}

void RecordOutput::appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\') {
      out += static_cast<char>(byte);
      ++at;
      continue;
    }
    switch (byte) {
      // continue goes on with the for loop, so the handling of control bytes and UTF-8 below the
      // switch is skipped.
      case '"': out += "\\\""; ++at; continue;
      case '\\': out += "\\\\"; ++at; continue;
      case '\n': out += "\\n"; ++at; continue;
      case '\r': out += "\\r"; ++at; continue;
      case '\t': out += "\\t"; ++at; continue;
      default: break;
    }
    if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
      ++at;
      continue;
    }
    const std::size_t length = utf8Length(text, at);
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD: jq accepts nothing but UTF-8
      // Only one byte is skipped, so a valid character right after a broken sequence survives: E2
      // 82 41 gives two U+FFFD and then A.
      ++at;
      continue;
    }
    out.append(text.substr(at, length));
    at += length;
  }
  out += '"';
}

void RecordOutput::columns(const TraceRecord& record) {
  const char* colour = options_.colour ? colourOf(record) : "";
  const char* reset = options_.colour && colour[0] != '\0' ? "\x1b[0m" : "";
  if (options_.showSource) {
    appendDisplayText(line_, record.source);
    line_ += ": ";
  }
  if (record.kind == RecordKind::kBroken) {
    line_ += colour;
    line_ += "(broken line ";
    appendNumber(line_, static_cast<int64_t>(record.lineNumber));
    line_ += ")";
    line_ += reset;
    line_ += ' ';
    appendDisplayText(line_, record.raw);
    line_ += '\n';
    return;
  }
  appendClock(line_, record.clock);
  line_ += ' ';
  line_ += colour;
  appendDisplayText(line_, record.levelName);
  line_ += reset;
  // Measured from the name and not from line_, since the colour sequences in line_ take up no
  // width on the screen.
  pad(line_, record.levelName.size(), kLevelWidth);
  // The module is measured after escaping, because a byte shown as \xNN takes four characters.
  const std::size_t moduleStart = line_.size();
  appendDisplayText(line_, record.module);
  pad(line_, line_.size() - moduleStart, kModuleWidth);
  // Continuation lines of the message start under its first line.
  const std::size_t indent = 15 + 1 + kLevelWidth + std::max(kModuleWidth, line_.size() - moduleStart);
  std::string_view message = record.message;
  while (true) {
    const std::size_t newline = message.find('\n');
    appendDisplayText(line_, message.substr(0, newline));
    line_ += '\n';
    if (newline == std::string_view::npos) break;
    message.remove_prefix(newline + 1);
    line_.append(indent, ' ');
  }
}

void RecordOutput::csv(const TraceRecord& record) {
  if (!wroteHeader_) {
    line_ += options_.showSource ? "time,level,kind,module,message,file,line,source\n"
                                 : "time,level,kind,module,message,file,line\n";
    wroteHeader_ = true;
  }
  // A broken record has no time. Its field stays empty but keeps its comma, so the later fields
  // stay under their header names.
  if (record.kind != RecordKind::kBroken) appendClock(line_, record.clock);
  line_ += ',';
  appendCsvField(line_, record.levelName);
  line_ += ',';
  line_ += kindName(record.kind);
  line_ += ',';
  appendCsvField(line_, record.module);
  line_ += ',';
  // A broken record has no parsed message, so its raw bytes take that column.
  appendCsvField(line_, record.kind == RecordKind::kBroken ? record.raw : record.message);
  line_ += ',';
  appendCsvField(line_, record.file);
  line_ += ',';
  if (record.line) appendNumber(line_, *record.line);
  if (options_.showSource) {
    line_ += ',';
    appendCsvField(line_, record.source);
  }
  line_ += '\n';
}

void RecordOutput::json(const TraceRecord& record) {
  line_ += "{\"kind\":\"";
  line_ += kindName(record.kind);
  line_ += '"';
  if (record.kind == RecordKind::kBroken) {
    line_ += ",\"text\":";
    appendJsonString(line_, record.raw);
    line_ += ",\"source\":";
    appendJsonString(line_, record.source);
    line_ += ",\"line_number\":";
    appendNumber(line_, static_cast<int64_t>(record.lineNumber));
    line_ += "}\n";
    return;
  }
  line_ += ",\"time\":\"";
  appendClock(line_, record.clock);
  line_ += '"';
  if (record.epochSeconds) {
    line_ += ",\"seconds\":";
    appendNumber(line_, *record.epochSeconds);
    line_ += ",\"microseconds\":";
    appendNumber(line_, record.epochMicroseconds);
  }
  line_ += ",\"level\":";
  appendJsonString(line_, record.levelName);
  line_ += ",\"module\":";
  appendJsonString(line_, record.module);
  line_ += ",\"message\":";
  appendJsonString(line_, record.message);
  if (record.variable) {
    line_ += ",\"variable\":{\"name\":";
    appendJsonString(line_, record.variable->name);
    line_ += ",\"type\":";
    appendJsonString(line_, record.variable->type);
    line_ += ",\"value\":";
    appendJsonString(line_, record.variable->value);
    line_ += '}';
  }
  // Epoch seconds mark a record read from JSON, the only source of a file name. The key is then
  // written even if the name is empty.
  if (record.epochSeconds) {
    line_ += ",\"file\":";
    appendJsonString(line_, record.file);
  }
  if (record.line) {
    line_ += ",\"line\":";
    appendNumber(line_, *record.line);
  }
  if (options_.showSource) {
    line_ += ",\"source\":";
    appendJsonString(line_, record.source);
  }
  line_ += "}\n";
}

void RecordOutput::write(const TraceRecord& record) {
  switch (options_.format) {
    case OutputFormat::kColumns: columns(record); break;
    case OutputFormat::kCsv: csv(record); break;
    case OutputFormat::kJson: json(record); break;
  }
  // The result can be ignored here, because failed_ keeps a failure for the caller's own flush().
  if (line_.size() >= (1 << 16)) flush();
}

bool RecordOutput::flush() {
  // A short write counts as a failure. The buffer is cleared all the same, so a later flush() does
  // not repeat the part that went out.
  if (!line_.empty() && std::fwrite(line_.data(), 1, line_.size(), out_) != line_.size()) failed_ = true;
  line_.clear();
  if (std::fflush(out_) != 0) failed_ = true;
  return !failed_;
}

}  // namespace tamsel::log

// Trace-queue side: every record's texts for each sink, in the fixed sink order.
#include "common/AsciiCase.h"
#include "platform/ConsoleLog.h"
#include "platform/SystemLog.h"
#include "trace/LineBuilder.h"
#include "trace/Records.h"
#include "trace/StreamOutput.h"
#include "trace/TraceState.h"
#include "trace/ValueText.h"

#include <cctype>

namespace tamsel::trace {

std::string lowerCased(const char* module) {
  return asciiLowerCased(module == nullptr ? "" : module);
}

namespace {

std::string digitsOf(uint64_t value, int width = 0) {
  std::string text;
  LineBuilder(text).padded(value, width);
  return text;
}

// "Level", "Time" and "TimeNanoSec", the keys every system-log message begins with.
void setTimeKeys(platform::SystemLogMessage& message, uint32_t sinkLevelValue, const RecordTime& time) {
  message.set("Level", digitsOf(sinkLevelValue));
  message.set("Time", digitsOf(static_cast<uint64_t>(time.seconds)));
  message.set("TimeNanoSec", digitsOf(static_cast<uint64_t>(time.microseconds) * 1000, 9));
}

void sendToSystemLog(const platform::SystemLogMessage& message) {
  if (platform::SystemLogClient* client = settings().broltClient.load(std::memory_order_acquire)) {
    client->send(message);
  }
}

// Records are written by the trace queue's token holder alone; trivially destructible, so usable
// up to the very end.
ClockCache gClock;

bool consoleOn() noexcept { return settings().useZqLog.load(std::memory_order_relaxed); }
bool systemLogOn() noexcept { return settings().useBrolt.load(std::memory_order_relaxed); }

// JSON pieces shared by every record kind.
void jsonHead(LineBuilder& json, const RecordTime& time, std::string_view level, std::string_view module) {
  json.text("{ ").text("\"tv_sec\": ").number(time.seconds).text(" , ");
  json.text("\"tv_nsec\": ").number(static_cast<int64_t>(time.microseconds) * 1000).text(" , ");
  json.text("\"level\": \"").jsonEscaped(level).text("\" , ");
  json.text("\"module\": \"").jsonEscaped(module).text("\" , ");
}
void jsonTail(LineBuilder& json, const char* file, int32_t line) {
  json.text("\"file\": \"").jsonEscaped(orNullText(file)).text("\" , ");
  json.text("\"line\": ").number(line).text(" ").text("}, \n");
}

}  // namespace

void writeRecord(const PrintRecord& record) {
  const ClockText local = gClock.text(record.time);
  if (consoleOn()) {
    std::string line;
    LineBuilder(line).clock(local).text(" [").text(record.module).text("] ").text(record.message);
    platform::consoleLogWrite(static_cast<int>(sinkLevel(record.level)), line);
  }
  writeToStream(record.time, [&](uint32_t format, std::string& out) {
    LineBuilder line(out);
    const char* levelName = QzTraceErrorLogLevelToCSTR(record.level);
    if (format == kStreamFormatCsv) {
      line.texts(local.text(), ", ", levelName, ", [", record.module, "],\"", record.message, "\"\n");
    } else if (format == kStreamFormatJson) {
      jsonHead(line, record.time, levelName, record.module);
      line.text("\"msg\": \"").jsonEscaped(record.message).text("\", ");
      jsonTail(line, record.file, record.line);
    }
  });
  if (systemLogOn()) {
    platform::SystemLogMessage message;
    setTimeKeys(message, sinkLevel(record.level), record.time);
    message.set("Facility", lowerCased(record.module));
    message.set("SenderInstance", kLibraryIdentifier);
    std::string text;
    LineBuilder(text).clock(local).text(" [").text(record.module).text("]: ").text(record.message);
    message.set("Message", text);
    if (record.file != nullptr) {
      message.set("Line", digitsOf(static_cast<uint32_t>(record.line)));
      message.set("File", record.file);
    }
    sendToSystemLog(message);
  }
}

void writeRecord(const VariableRecord& record) {
  const char* name = orNullText(record.name);
  const char* type = orNullText(record.type);
  const std::string module = lowerCased(record.module);
  const std::string value = variableValueText(record.type, record.value.get(), record.size);
  const ClockText local = gClock.text(record.time);
  // "%s.%s=(%s)%s": lower-cased module, name, type, value; shared by the console and system log.
  std::string assignment;
  LineBuilder(assignment).clock(local).text(" ").text(module).text(".").text(name);
  LineBuilder(assignment).text("=(").text(type).text(")").text(value);
  if (consoleOn()) platform::consoleLogWrite(static_cast<int>(sinkLevel(record.level)), assignment);
  writeToStream(record.time, [&](uint32_t format, std::string& out) {
    LineBuilder line(out);
    const char* levelName = QzTraceErrorLogLevelToCSTR(record.level);
    if (format == kStreamFormatCsv) {
      line.clock(local).text(", ").text(levelName).text(", ").text(record.module);
      line.text(",\"").text(name).text("=(").text(type).text(")").text(value).text("\"\n");
    } else if (format == kStreamFormatJson) {
      jsonHead(line, record.time, levelName, module);
      line.text("\"variable_type\": \"").jsonEscaped(type).text("\" , ");
      line.text("\"variable_name\": \"").jsonEscaped(name).text("\" , ");
      line.text("\"variable_value\": \"").jsonEscaped(value).text("\" , ");
      line.text("\"msg\": \"").jsonEscaped(name).text("=(").jsonEscaped(type).text(")");
      line.jsonEscaped(value).text("\" , ");
      jsonTail(line, record.file, record.line);
    }
  });
  if (systemLogOn()) {
    platform::SystemLogMessage message;
    setTimeKeys(message, sinkLevel(record.level), record.time);
    message.set("Facility", module);
    message.set("SenderInstance", kLibraryIdentifier);
    message.set("Message", assignment);
    message.set("Line", digitsOf(static_cast<uint32_t>(record.line)));
    message.set("File", orNullText(record.file));
    message.set("QzTraceVariableType", type);
    message.set("QzTraceVariableName", name);
    message.set("QzTraceVariableValue", value);
    sendToSystemLog(message);
  }
}

void writeRecord(const CheckpointRecord& record) {
  // Checkpoints follow the global level alone; module levels play no part.
  if (globalLevel() < kQzTraceLevelInfo) return;
  const std::string module = lowerCased(record.module);
  const ClockText local = gClock.text(record.time);
  constexpr uint32_t kCheckpointSinkLevel = 6;
  if (consoleOn()) {
    std::string line;
    LineBuilder(line).clock(local).text(" [CHECKPOINT] ").text(record.module).text(" ").text(record.message);
    platform::consoleLogWrite(static_cast<int>(kCheckpointSinkLevel), line);
  }
  writeToStream(record.time, [&](uint32_t format, std::string& out) {
    LineBuilder line(out);
    if (format == kStreamFormatCsv) {
      line.clock(local).text(", CHECKPOINT, ").text(record.module).text(",\"").text(record.message).text("\"\n");
    } else if (format == kStreamFormatJson) {
      jsonHead(line, record.time, "CHECKPOINT", module);
      line.text("\"msg\": \"").jsonEscaped(record.message).text("\", ");
      jsonTail(line, record.file, record.line);
    }
  });
  if (systemLogOn()) {
    platform::SystemLogMessage message;
    setTimeKeys(message, kCheckpointSinkLevel, record.time);
    message.set("SenderInstance", kLibraryIdentifier);
    message.set("Facility", module);
    std::string text;
    LineBuilder(text).clock(local).text(" ").text(record.module).text(": [CHECKPOINT] ").text(record.message);
    message.set("Message", text);
    message.set("QzTraceCheckpoint", record.message);
    message.set("Line", digitsOf(static_cast<uint32_t>(record.line)));
    message.set("File", orNullText(record.file));
    sendToSystemLog(message);
  }
}

}  // namespace tamsel::trace

// tamsel-log's reading, filtering, merging, following and output, on streams the trace itself
// wrote. Each TEST runs in a process of its own, so each starts the trace afresh.
#include "FileFollower.h"
#include "LineParser.h"
#include "RecordFilter.h"
#include "RecordMerger.h"
#include "RecordOutput.h"
#include "RecordStream.h"
#include "tools/ProgramRun.h"
#include "trace/LogFileReading.h"

#include <tamsel/trace/QzTrace.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace tamsel::log {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using tamsel::testing::fileBytes;
using tamsel::testing::TempDirectory;

// Tests a log reader against the real writer: the trace library writes awkward records to a file,
// and the reader must return the same kinds, levels, modules and messages. Text flows through
// RecordStream into TraceRecord views, which the helpers copy before the next record is fetched.
// Filter, merger and output are tested on top of such streams with fixed texts, the follower on a
// live file that is renamed and deleted while in use, and the command line through a child
// process. The trace's level, format and stream are global to the process, so the order of the
// set-up calls matters.
constexpr uint32_t kCsv = 0;
constexpr uint32_t kJson = 1;

// What a reader should get back of one record.
struct Expected {
  RecordKind kind;
  std::string level;
  std::string module;
  std::string message;
  // Compares all four members; ElementsAreArray needs it to match records by value.
  bool operator==(const Expected&) const = default;
};
// GoogleTest finds this by argument-dependent lookup and uses it to show a mismatch as readable
// text instead of raw bytes.
void PrintTo(const Expected& e, std::ostream* out) {
  *out << static_cast<int>(e.kind) << " " << e.level << " [" << e.module << "] \"" << e.message << "\"";
}

// A record with its texts copied: the stream's views do not outlive its next record.
struct ReadRecord {
  RecordKind kind;
  std::string level, module, message, file, source;
  // Optional because a record need not carry them; the JSON test checks that both are filled in
  // there.
  std::optional<int32_t> line;
  std::optional<int64_t> epochSeconds;
};

// Drops file, line and time, so that records can be compared with expectations that do not know
// when the trace ran.
Expected seen(const ReadRecord& record) { return {record.kind, record.level, record.module, record.message}; }

std::vector<ReadRecord> readAll(std::string text) {
  RecordStream stream = RecordStream::ofText(std::move(text), "test");
  std::vector<ReadRecord> records;
  TraceRecord record;
  while (stream.next(record)) {
    // A broken record has its text in raw and not in message, so raw is stored as the message
    // here.
    records.push_back({record.kind, std::string(record.levelName), std::string(record.module),
                       std::string(record.kind == RecordKind::kBroken ? record.raw : record.message),
                       std::string(record.file), std::string(record.source), record.line, record.epochSeconds});
  }
  return records;
}

std::vector<Expected> seenAll(const std::string& text) {
  std::vector<Expected> out;
  for (const ReadRecord& record : readAll(text)) out.push_back(seen(record));
  return out;
}

// Messages and modules that a reader of unescaped CSV and lightly escaped JSON must survive.
const char* const kHostileMessages[] = {
    "plain",
    "commas, \"quotes\", and, more,\"",
    "two\nlines, the second with a comma",
    "ends with a quote\"",
    "\",\"looks like the end\",\"",
    "control \x01\x1b[31m bytes\x7f and a tab\t",
    "not UTF-8: \xff\xfe\xc3",
    "back\\slash \\\" and \\n written out",
    "",
    "12:00:00 is not a record start\n12:00 nor is this",
    "{ \"tv_sec\" inside a message }, ",
};
// Holds the separators of both formats, a blank, non-ASCII letters and capitals, since the case of
// a module must survive in printed records.
const char* const kHostileModules[] = {"Net", "Mod,ule", "Q\"uote", "Spa ce", "\xc3\x9cml\xc3\xa4ut", "Mixed.Case"};

// Traces every hostile message with every hostile module, a variable record and a checkpoint,
// into a file in the given format; gives what a reader must read back.
std::vector<Expected> traceHostileRecords(const std::string& path, uint32_t format) {
  QzTraceFlush();  // the start-up records are written before there is a stream
  FILE* file = std::fopen(path.c_str(), "w");
  EXPECT_NE(file, nullptr);
  QzTraceSetStreamOutputFormat(format);
  // The stream is set before the level, because the level change itself is traced as a variable
  // record, and that is the first record expected below.
  QzTraceSetStandardLogStream(file);
  QzTraceSetErrorLogLevel(kQzTraceLevelInfo);  // checkpoints are written at INFO and above
  std::vector<Expected> expected;
  expected.push_back({RecordKind::kVariable, "INFO", format == kJson ? "tamseltrace" : "TamselTrace",
                      "gQzTraceErrorLogLevel=(cstr)INFO"});
  // 6 modules times 11 messages give 66 records; with the level record, the variable and the
  // checkpoint the file holds 69.
  for (const char* module : kHostileModules) {
    for (const char* message : kHostileMessages) {
      // The message is passed as an argument of \"%s\", so its own characters are not taken as a
      // format. The file name holds a comma and a quote to test that field too.
      QzTracePrint_(kQzTraceLevelError, module, "File,\"x", 7, "%s", message);
      expected.push_back({RecordKind::kPrint, "ERROR", module, message});
    }
  }
  const char value[] = "a \"cstr\", with\na newline";
  // The length is given without the terminating null, so that the null does not become part of the
  // value.
  QzTraceVariable_(kQzTraceLevelWarning, "Audio", "Test", 1, "gain", "cstr", value, sizeof value - 1);
  // Variable and checkpoint records are expected with a lower-case module in JSON, while the
  // printed records above keep their case in both formats.
  expected.push_back({RecordKind::kVariable, "WARNING", format == kJson ? "audio" : "Audio",
                      std::string("gain=(cstr)") + value});
  QzTraceCheckpoint_("Call", "Test", 2, "connected, \"%s\"", "demo");
  expected.push_back({RecordKind::kCheckpoint, "CHECKPOINT", format == kJson ? "call" : "Call", "connected, \"demo\""});
  QzTraceFlush();
  // The stream is detached and the trace flushed once more before fclose, since writing to a
  // closed FILE is undefined behaviour.
  QzTraceSetStandardLogStream(nullptr);
  QzTraceFlush();
  std::fclose(file);
  return expected;
}

TEST(TamselLog, ReadsHostileCsvRecordsAsTheTraceWroteThem) {
  TempDirectory dir;
  const std::vector<Expected> expected = traceHostileRecords(dir / "trace.csv", kCsv);
  // CSV leaves quotes and newlines in messages unescaped, so this shows that the reader finds the
  // record ends without help from the writer.
  EXPECT_THAT(seenAll(fileBytes(dir / "trace.csv")), ElementsAreArray(expected));
}

TEST(TamselLog, ReadsHostileJsonRecordsAsTheTraceWroteThem) {
  TempDirectory dir;
  const std::vector<Expected> expected = traceHostileRecords(dir / "trace.json", kJson);
  const std::vector<ReadRecord> records = readAll(fileBytes(dir / "trace.json"));
  std::vector<Expected> got;
  for (const ReadRecord& record : records) got.push_back(seen(record));
  EXPECT_THAT(got, ElementsAreArray(expected));
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[1].file, "File,\"x");
  EXPECT_EQ(records[1].line, 7);
  EXPECT_TRUE(records[1].epochSeconds.has_value());
}

// Whatever the trace wrote, each output is what its readers take: JSON lines a JSON parser
// (strict about UTF-8, as jq is) reads back, columns without a byte that could steer a terminal.
TEST(TamselLog, OutputsStayCleanForTheirReaders) {
  TempDirectory dir;
  const std::vector<Expected> expected = traceHostileRecords(dir / "trace.json", kJson);
  // The broken line in front adds one record and shifts the rest: object 0 is broken, 1 is the
  // level variable and 2 is \"plain\", so message n of the first module is object n + 2.
  const std::string bytes = "a broken \x1b[2J line\n" + fileBytes(dir / "trace.json");
  for (const OutputFormat format : {OutputFormat::kJson, OutputFormat::kColumns}) {
    char* text = nullptr;
    std::size_t size = 0;
    // open_memstream brings text and size up to date only on a flush or close, so they are read
    // after fclose; the buffer then belongs to the caller, hence the free.
    FILE* out = open_memstream(&text, &size);
    RecordOutput output(out, OutputOptions{format, false, false});
    RecordStream stream = RecordStream::ofText(bytes, "trace.json");
    TraceRecord record;
    while (stream.next(record)) output.write(record);
    ASSERT_TRUE(output.flush());
    std::fclose(out);
    const std::string written(text, size);
    std::free(text);
    if (format == OutputFormat::kJson) {
      std::vector<nlohmann::json> objects;
      // The parser throws on a malformed line or invalid UTF-8, which fails the test. Each record
      // must therefore fit on one line, even when its message holds a newline.
      for (const std::string& line : tamsel::testing::linesOf(written)) objects.push_back(nlohmann::json::parse(line));
      ASSERT_EQ(objects.size(), expected.size() + 1);
      EXPECT_EQ(objects[3]["message"], "commas, \"quotes\", and, more,\"");
      EXPECT_EQ(objects[4]["message"], "two\nlines, the second with a comma");
      EXPECT_EQ(objects[7]["message"], "control \x01\x1b[31m bytes\x7f and a tab\t");
      // Each of the three invalid bytes FF, FE and C3 becomes its own replacement character, EF BF
      // BD in UTF-8.
      EXPECT_EQ(objects[8]["message"], "not UTF-8: \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
      EXPECT_EQ(objects.front()["kind"], "broken");
      EXPECT_EQ(objects.front()["text"], "a broken \x1b[2J line");
    } else {
      // Control bytes must appear as visible text, such as \\x1B for the escape byte, while a tab
      // passes through unchanged.
      EXPECT_EQ(written.find('\x1b'), std::string::npos);
      EXPECT_EQ(written.find('\xff'), std::string::npos);
      EXPECT_THAT(written, HasSubstr("control \\x01\\x1B[31m bytes\\x7F and a tab\t"));
      EXPECT_THAT(written, HasSubstr("(broken line"));
    }
  }
}

TEST(TamselLog, BrokenLinesAreRecordsOfTheirOwn) {
  const std::string text =
      "a continuation before any record\n"
      "12:00:00.000001, ERROR, [Net],\"fine\"\n"
      "12:00:00.000002, BOGUS, [Net],\"an unknown level is no record start\"\n"
      "12:00:00.000003, ERROR, [Net],\"no closing quote\n"
      "12:00:00.000004, ERROR, [Net\n"
      "{ \"tv_sec\": 1 , \"tv_nsec\": 2 , \"level\": \"ERROR\" }, \n"
      "{ \"tv_sec\": 1 , \"tv_nsec\": 2 , \"level\": \"ERROR\" , \"msg\": \"cut\n"
      "{ \"tv_sec\": 1 , \"tv_nsec\": 2000 , \"level\": \"ERROR\" , \"module\": \"M\" , \"msg\": \"bad \\q escape\" }, \n"
      "{ \"tv_sec\": 1 , \"tv_nsec\": 2000 , \"level\": \"NOPE\" , \"module\": \"M\" , \"msg\": \"m\" }, \n"
      "{ \"tv_sec\": 1 , \"tv_nsec\": 2000 , \"level\": \"ERROR\" , \"module\": \"M\" , \"msg\": \"m\" } trailing\n"
      "{ \"tv_sec\": 1 , \"tv_nsec\": 2000 , \"level\": \"ERROR\" , \"module\": \"M\" , \"msg\": \"\\u00e9\" }, \n";
  // The eleven lines give ten records: the line with the level BOGUS does not start a record, so
  // it continues the one before it.
  const std::vector<ReadRecord> records = readAll(text);
  std::vector<RecordKind> kinds;
  for (const ReadRecord& record : records) kinds.push_back(record.kind);
  using K = RecordKind;
  EXPECT_THAT(kinds, ElementsAre(K::kBroken, K::kPrint, K::kBroken, K::kBroken, K::kBroken, K::kBroken, K::kBroken,
                                 K::kBroken, K::kBroken, K::kPrint));
  // The quote after fine is not the end of the message, because more text follows in the same
  // record; only the last quote closes it.
  EXPECT_EQ(records[1].message, "fine\"\n12:00:00.000002, BOGUS, [Net],\"an unknown level is no record start");
  EXPECT_EQ(records.back().message, "\xc3\xa9");
  EXPECT_EQ(records.back().module, "M");
}

TEST(TamselLog, FiltersByLevelModuleTimeAndText) {
  const std::string text =
      "garbage\n"
      "23:59:59.000000, ERROR, [Net.Relay],\"relay down\"\n"
      "00:00:01.000000, DEBUG, [net],\"tick\"\n"
      "08:30:00.500000, WARNING, [Audio],\"jitter high\"\n"
      "12:00:00.000000, CHECKPOINT, Call,\"connected\"\n"
      "12:00:01.000000, INFO, audio,\"gain=(float)0.500000\"\n";
  struct Case {
    const char* name;
    FilterOptions filter;
    std::vector<std::string> messages;
  };
  // Lets a table row set just the fields it needs in an expression; the others keep their
  // defaults, which filter nothing.
  auto options = [](auto fill) {
    FilterOptions filter;
    fill(filter);
    return filter;
  };
  // Level 5 lets WARNING through but not the checkpoint, which needs 7 like INFO. The since row
  // shows an inclusive bound: 08:30:00.5 keeps the record stamped 08:30:00.500000.
  const Case cases[] = {
      {"nothing", {}, {"relay down", "tick", "jitter high", "connected", "gain=(float)0.500000"}},
      {"warning and above", options([](FilterOptions& f) { f.level = 5; }), {"relay down", "jitter high"}},
      {"info takes checkpoints", options([](FilterOptions& f) { f.level = 7; }),
       {"relay down", "jitter high", "connected", "gain=(float)0.500000"}},
      {"module glob, case ignored", options([](FilterOptions& f) { f.modules = {"NET*"}; }), {"relay down", "tick"}},
      {"two modules", options([](FilterOptions& f) { f.modules = {"audio", "call"}; }),
       {"jitter high", "connected", "gain=(float)0.500000"}},
      {"since", options([](FilterOptions& f) { f.sinceOfDay = *parseTimeOfDay("08:30:00.5"); }),
       {"relay down", "jitter high", "connected", "gain=(float)0.500000"}},
      {"until", options([](FilterOptions& f) { f.untilOfDay = *parseTimeOfDay("08:30"); }), {"tick"}},
      {"across midnight", options([](FilterOptions& f) {
         // A start later than the end makes the window wrap around midnight, so 23:59:59 and
         // 00:00:01 both lie inside it and 08:30 does not.
         f.sinceOfDay = *parseTimeOfDay("23:00");
         f.untilOfDay = *parseTimeOfDay("01:00");
       }),
       {"relay down", "tick"}},
      {"text", options([](FilterOptions& f) { f.text = "high"; }), {"jitter high"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RecordFilter filter(c.filter);
    std::vector<std::string> messages;
    bool brokenShown = false;
    // Built anew for each case, since reading uses the stream up.
    RecordStream stream = RecordStream::ofText(text, "test");
    TraceRecord record;
    while (stream.next(record)) {
      if (!filter.accepts(record)) continue;
      if (record.kind == RecordKind::kBroken) brokenShown = true;
      else messages.emplace_back(record.message);
    }
    EXPECT_THAT(messages, ElementsAreArray(c.messages));
    EXPECT_TRUE(brokenShown);  // a broken line is never filtered away
  }
  // Hours need two digits and stay below 24, minutes are required, and a fraction may not have
  // seven digits.
  EXPECT_FALSE(parseTimeOfDay("8:30"));
  EXPECT_FALSE(parseTimeOfDay("24:00"));
  EXPECT_FALSE(parseTimeOfDay("08"));
  EXPECT_FALSE(parseTimeOfDay("08:30:00.1234567"));
}

TEST(TamselLog, MergesStreamsInTimeOrderKeepingEachStreamsOrder) {
  RecordMerger merger;
  merger.add(std::make_unique<RecordStream>(RecordStream::ofText(
      "not a record\n10:00:00.000001, ERROR, [A],\"a1\"\n10:00:00.000005, ERROR, [A],\"a2\"\n", "a")));
  merger.add(std::make_unique<RecordStream>(RecordStream::ofText(
      "10:00:00.000003, ERROR, [B],\"b1\"\n10:00:00.000002, ERROR, [B],\"b2 out of order\"\n"
      "10:00:00.000009, ERROR, [B],\"b3\"\n", "b")));
  std::vector<std::string> order;
  // A null pointer ends the merge. The texts are copied into order at once, as the views do not
  // outlast the next record.
  while (const TraceRecord* record = merger.next()) {
    order.push_back(std::string(record->source) + ":" +
                    std::string(record->kind == RecordKind::kBroken ? "broken" : record->message));
  }
  // Only the heads of the streams are compared: b1 at 3 µs goes before a2 at 5 µs, and b2 at 2 µs
  // comes after b1 although it is older, because it was behind it in its stream. The broken line
  // has no time and comes out first, ahead of a1.
  EXPECT_THAT(order, ElementsAre("a:broken", "a:a1", "b:b1", "b:b2 out of order", "a:a2", "b:b3"));
}

// The trace writes into a file that is rotated and then deleted under the follower; every record
// is seen once, in order, and a record still open at the end is handed out after two idle polls.
TEST(TamselLog, FollowsTheFileThroughRotationAndDeletion) {
  TempDirectory dir;
  const std::string path = dir / "followed.log";
  QzTraceSetErrorLogLevel(kQzTraceLevelNotice);
  QzTraceSetStreamOutputFormat(kCsv);
  ASSERT_TRUE(QzTraceSetLogFile(path.c_str()));
  FileFollower follower(path);
  std::vector<std::string> seenMessages;
  const auto poll = [&] {
    follower.poll([&](const TraceRecord& record) {
      // Records of other modules in the same file are left out of the comparison, but the check
      // for broken records below covers them too.
      if (record.module == "Test") seenMessages.emplace_back(record.message);
      EXPECT_NE(record.kind, RecordKind::kBroken) << record.raw;
    });
  };
  const auto trace = [](const char* message) {
    QzTracePrint_(kQzTraceLevelError, "Test", "Test", 1, "%s", message);
    // Flushed so that the record is in the file before the test renames, deletes or polls it.
    QzTraceFlush();
  };
  trace("one");
  poll();
  trace("two, written before the rotation");
  // The record \"two\" has not been polled yet, so the next poll has to finish the renamed file
  // before it turns to the new one at the old path.
  ASSERT_EQ(std::rename(path.c_str(), (dir / "followed.log.1").c_str()), 0);
  trace("three, in the recreated file");
  poll();
  ASSERT_EQ(std::remove(path.c_str()), 0);
  trace("four, after a deletion");
  poll();
  // The newline matters: in CSV a further line may still belong to the message, so the follower
  // cannot know that the last record is complete until another begins or the file stays idle.
  trace("five,\nstill open at the end");
  // The first of these polls finds the new bytes; the next two find nothing new, which releases
  // the open record.
  poll();
  poll();
  poll();
  EXPECT_THAT(seenMessages, ElementsAre("one", "two, written before the rotation", "three, in the recreated file",
                                        "four, after a deletion", "five,\nstill open at the end"));
}

struct CliCase {
  std::vector<std::string> args;
  int exitCode;
  // Only a part of the expected error text, matched as a substring.
  const char* err;
};

TEST(TamselLog, CommandLineMistakesHaveTheirOwnMessages) {
  TempDirectory dir;
  // Mistakes in the arguments give 2, while a file that is missing or is a folder gives 1, since
  // the command line was valid.
  const CliCase cases[] = {
      {{"--level", "debg"}, 2, "\"debg\" names no level"},
      {{"--since", "8:30"}, 2, "\"8:30\" is no time of day"},
      {{"--color", "maybe"}, 2, "--color takes auto, always or never"},
      {{"--bogus"}, 2, "unknown option --bogus"},
      {{"-l"}, 2, "option -l needs a value"},
      {{"-f", "a", "b"}, 2, "--follow follows one file"},
      {{dir / "missing.log"}, 1, "cannot read"},
      {{dir.path()}, 1, "Is a directory"},
  };
  for (const CliCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // The folder also receives the captured stdout and stderr, which does not disturb the cases
    // for a missing file and for the folder itself.
    const tests::ProgramOutcome result = tests::runProgram(TAMSEL_LOG_PATH, c.args, dir.path());
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_THAT(result.err, HasSubstr(c.err));
  }
  const tests::ProgramOutcome help = tests::runProgram(TAMSEL_LOG_PATH, {"--help"}, dir.path());
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_THAT(help.out, ::testing::StartsWith("usage: tamsel-log"));
}

}  // namespace
}  // namespace tamsel::log

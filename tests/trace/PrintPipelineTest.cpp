// The print, variable and checkpoint records as the trace stream receives them.
#include "platform/CommaLocale.h"
#include "trace/StreamCapture.h"
#include "trace/TraceState.h"

#include <tamsel/trace/QzTrace.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using tamsel::testing::StreamCapture;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// The stream output formats, given to StreamCapture and to QzTraceSetStreamOutputFormat.
constexpr uint32_t kCsv = 0;
constexpr uint32_t kJson = 1;
// Time of day with six fractional digits; the patterns match its shape since the value changes
// with each run.
const char* const kClock = "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}";

// Starts each test at Notice: records at levels 3 and 5 pass, while 7, 8 and the INFO records
// about changed settings are dropped, so the captures hold only what a test prints.
class PrintPipeline : public ::testing::Test {
 protected:
  void SetUp() override { QzTraceSetErrorLogLevel(kQzTraceLevelNotice); }
};

// CSV keeps the module's case, puts it in brackets and leaves quotes in the message unescaped. The
// function name and the line number do not appear, so a null function name makes no difference.
TEST_F(PrintPipeline, CsvLineOfAPrintRecord) {
  StreamCapture capture(kCsv);
  QzTracePrint_(3, "Net", "Conn", 12, "link %s", "lost");
  QzTracePrint_(3, "NET", "Conn", 13, "%s", "");
  QzTracePrint_(3, "Net", nullptr, 14, "a \"quoted\", comma");
  EXPECT_THAT(capture.lines(), ElementsAre(MatchesRegex(std::string(kClock) + ", ERROR, \\[Net\\],\"link lost\""),
                                           MatchesRegex(std::string(kClock) + ", ERROR, \\[NET\\],\"\""),
                                           MatchesRegex(std::string(kClock) + ", ERROR, \\[Net\\],\"a \"quoted\", comma\"")));
}

// Only the last newline goes: "abc\n\n" keeps one inside the quotes and "\n" becomes an empty
// message. The whole text is compared because the kept newline splits the first record over two
// lines.
TEST_F(PrintPipeline, OneTrailingNewlineIsRemoved) {
  StreamCapture capture(kCsv);
  QzTracePrint_(3, "Net", "Conn", 1, "abc\n\n");
  QzTracePrint_(3, "Net", "Conn", 2, "\n");
  const std::string text = capture.text();
  EXPECT_THAT(text, MatchesRegex(std::string(kClock) + ", ERROR, \\[Net\\],\"abc\n\"\n" + kClock +
                                 ", ERROR, \\[Net\\],\"\"\n"));
}

// Unlike CSV, JSON must escape quotes, backslashes and control characters, in the module name too;
// parsing the records back proves it without fixing how each is escaped.
TEST_F(PrintPipeline, JsonRecordReadsBackWithAParser) {
  StreamCapture capture(kJson);
  QzTracePrint_(3, "Net", "Conn", 12, "back\\slash \"quote\" tab\tnew\nline %d%%", 7);
  QzTracePrint_(5, "Weird\"Mod", nullptr, -1, "x");
  const auto records = capture.jsonRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["level"], "ERROR");
  EXPECT_EQ(records[0]["module"], "Net");
  EXPECT_EQ(records[0]["msg"], "back\\slash \"quote\" tab\tnew\nline 7%");
  EXPECT_EQ(records[0]["file"], "Conn");
  EXPECT_EQ(records[0]["line"], 12);
  // The time has microsecond resolution, so the nanoseconds are a multiple of 1000.
  EXPECT_EQ(records[0]["tv_nsec"].get<int64_t>() % 1000, 0);
  EXPECT_LT(records[0]["tv_nsec"].get<int64_t>(), 1000000000);
  // The seconds count from the epoch; a clock counting from boot would give a far smaller number.
  EXPECT_GT(records[0]["tv_sec"].get<int64_t>(), 1600000000);
  EXPECT_EQ(records[1]["module"], "Weird\"Mod");
  EXPECT_EQ(records[1]["file"], "(null)");
  EXPECT_EQ(records[1]["line"], -1);
}

// Pins the spacing a parser would not notice: no space before the comma after the message, and a
// comma, a space and a newline after each record.
TEST_F(PrintPipeline, JsonFramingIsExact) {
  StreamCapture capture(kJson);
  QzTracePrint_(3, "Net", "Conn", 12, "link lost");
  EXPECT_THAT(capture.text(),
              MatchesRegex("\\{ \"tv_sec\": [0-9]+ , \"tv_nsec\": [0-9]+000 , \"level\": \"ERROR\" , "
                           "\"module\": \"Net\" , \"msg\": \"link lost\", \"file\": \"Conn\" , \"line\": 12 \\}, \n"));
}

TEST_F(PrintPipeline, FilteredAndUnknownFormatsWriteNothing) {
  {
    StreamCapture capture(kCsv);
    QzTracePrint_(7, "Net", "Conn", 1, "above the global level");
    // Level 3 would pass, so it is the null module that drops this record.
    QzTracePrint_(3, nullptr, "Conn", 1, "null module");
    EXPECT_EQ(capture.text(), "");
  }
  {
    StreamCapture capture(2);
    QzTracePrint_(3, "Net", "Conn", 1, "format two writes nothing");
    EXPECT_EQ(capture.text(), "");
  }
}

// A caller whose locale has a decimal comma must still get "1.50" and not "1,50".
TEST_F(PrintPipeline, MessagesUseThePosixDecimalPoint) {
  locale_t comma = tamsel::testing::commaDecimalLocale();
  ASSERT_NE(comma, static_cast<locale_t>(nullptr));
  StreamCapture capture(kCsv);
  {
    // The scope covers just the print, so the capture is read under the usual locale again.
    tamsel::testing::ThreadLocaleScope scope(comma);
    QzTracePrint_(3, "Net", "Conn", 1, "%.2f", 1.5);
  }
  EXPECT_THAT(capture.text(), ::testing::HasSubstr("\"1.50\""));
}

// Records of different threads may interleave freely, but the numbers of one thread must rise
// without a gap.
TEST_F(PrintPipeline, RecordsOfEachThreadStayInOrder) {
  StreamCapture capture(kCsv);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) QzTracePrint_(3, "Net", "Conn", i, "t%d n%d", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<int> next(kThreads, 0);
  const std::regex pattern("\"t([0-9]+) n([0-9]+)\"$");
  std::size_t count = 0;
  for (const std::string& line : capture.lines()) {
    std::smatch match;
    ASSERT_TRUE(std::regex_search(line, match, pattern)) << line;
    const int t = std::stoi(match[1]);
    // next[t] is the number due from thread t, so a lost, repeated or swapped record fails at the
    // first line that shows it.
    EXPECT_EQ(std::stoi(match[2]), next[t]++);
    ++count;
  }
  // Finds records missing at a thread's end, which leave no gap for the check above: 4 * 500 =
  // 2000 lines.
  EXPECT_EQ(count, std::size_t{kThreads * kPerThread});
}

// Messages are formatted on the trace queue: what they show must still be what the arguments
// and the format were at the call, though the caller changes them before the record is written.
TEST_F(PrintPipeline, TextIsWhatTheCallGaveThoughItsArgumentsChangeAfterwards) {
  StreamCapture capture(kCsv);
  std::promise<void> release;
  // Blocks the trace queue until the promise is kept, so the records below are still waiting when
  // their arguments are overwritten.
  tamsel::trace::dispatchQueue()->async([held = release.get_future().share()] { held.wait(); });
  char format[] = "%s=%d %.3s|%5.1f %p %c";
  char name[] = "jitter";
  char cut[] = "abcdef";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  QzTracePrint_(3, "Net", "Conn", 1, format, name, 42, cut, 2.25, static_cast<void*>(nullptr), 'x');
#pragma GCC diagnostic pop
  // Overwrites the letters but keeps the terminating null, so a late read would show Z's instead
  // of running on.
  std::memset(name, 'Z', sizeof name - 1);
  std::memset(cut, 'Q', sizeof cut - 1);
  std::strcpy(format, "%d");
  std::string large(20000, 'L');  // a record past a quarter of a block takes one of its own
  QzTracePrint_(3, "Net", "Conn", 2, "%s!", large.c_str());
  large.assign(large.size(), 'M');
  QzTracePrint_(3, "Net", "Conn", 3, "%s %n", "counted", &*std::make_unique<int>());  // formatted at the call
  // Must come before the capture is read: until then the queue stays blocked and the records
  // cannot be written.
  release.set_value();
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 3u);
  // "%.3s" cuts "abcdef" to "abc". 2.25 is exact in binary, so "%5.1f" rounds the tie to the even
  // digit and pads 2.2 to five characters.
  EXPECT_THAT(lines[0],
              MatchesRegex(std::string(kClock) + ", ERROR, \\[Net\\],\"jitter=42 abc\\|  2\\.2 \\(nil\\) x\""));
  EXPECT_THAT(lines[1], ::testing::EndsWith(",\"" + std::string(20000, 'L') + "!\""));
  EXPECT_THAT(lines[2], ::testing::EndsWith(",\"counted \""));
}

// Threads that trace and end at once, some with records larger than their block holds: every
// record is written, each thread's in order.
TEST_F(PrintPipeline, RecordsOfThreadsThatEndAreAllWritten) {
  StreamCapture capture(kCsv);
  constexpr int kThreads = 24;
  constexpr int kPerThread = 400;
  const std::string filler(9000, 'f');
  // Each round joins its eight threads before the next starts, so later threads begin after
  // earlier ones have ended; round 1 runs threads 8 to 15.
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> threads;
    for (int t = round * 8; t < round * 8 + 8; ++t) {
      threads.emplace_back([t, &filler] {
        for (int i = 0; i < kPerThread; ++i) {
          // Eight of a thread's 400 records, numbers 0, 50 and so on up to 350, carry the
          // 9000-character filler; the others end in an empty string.
          QzTracePrint_(3, "Net", "Conn", i, "t%d n%d %s", t, i, i % 50 == 0 ? filler.c_str() : "");
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  std::vector<int> next(kThreads, 0);
  const std::regex pattern("\"t([0-9]+) n([0-9]+) (f*)\"$");
  std::size_t count = 0;
  for (const std::string& line : capture.lines()) {
    std::smatch match;
    ASSERT_TRUE(std::regex_search(line, match, pattern)) << line.substr(0, 80);
    const int t = std::stoi(match[1]);
    const int i = std::stoi(match[2]);
    EXPECT_EQ(i, next[t]++);
    // The length shows that a large record arrived whole and that no filler leaked into a small
    // one.
    EXPECT_EQ(match[3].length(), i % 50 == 0 ? filler.size() : 0u);
    ++count;
  }
  EXPECT_EQ(count, std::size_t{kThreads * kPerThread});
}

// A variable's text is name=(type)value in both formats. CSV writes the module without the
// brackets a print gets; JSON puts it in lower case and also gives type, name and value as fields
// of their own.
TEST_F(PrintPipeline, VariableRecordsInCsvAndJson) {
  const float gain = 0.5f;
  const char quoted[] = "say \"hi\"";
  {
    StreamCapture capture(kCsv);
    QzTraceVariable_(5, "Audio", "Mix", 3, "gain", "float", &gain, sizeof gain);
    // The size leaves out the terminating null, so the value is exactly the characters of the
    // string.
    QzTraceVariable_(5, "Audio", "Mix", 4, "greeting", "cstr", quoted, sizeof quoted - 1);
    EXPECT_THAT(capture.lines(),
                ElementsAre(MatchesRegex(std::string(kClock) + ", WARNING, Audio,\"gain=\\(float\\)0\\.500000\""),
                            MatchesRegex(std::string(kClock) + ", WARNING, Audio,\"greeting=\\(cstr\\)say \"hi\"\"")));
  }
  {
    StreamCapture capture(kJson);
    QzTraceVariable_(5, "Audio", "Mix", 3, "gain", "float", &gain, sizeof gain);
    QzTraceVariable_(5, "Audio", "Mix", 4, "greeting", "cstr", quoted, sizeof quoted - 1);
    const auto records = capture.jsonRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["module"], "audio");
    EXPECT_EQ(records[0]["variable_type"], "float");
    EXPECT_EQ(records[0]["variable_name"], "gain");
    EXPECT_EQ(records[0]["variable_value"], "0.500000");
    EXPECT_EQ(records[0]["msg"], "gain=(float)0.500000");
    EXPECT_EQ(records[0]["line"], 3);
    EXPECT_EQ(records[1]["variable_value"], "say \"hi\"");
    EXPECT_EQ(records[1]["msg"], "greeting=(cstr)say \"hi\"");
  }
}

TEST_F(PrintPipeline, VariableBelowItsLevelAndShortValues) {
  StreamCapture capture(kCsv);
  const uint8_t one = 1;
  QzTraceVariable_(8, "Audio", "Mix", 1, "hidden", "int", &one, 1);
  // Fewer bytes than the type's width: the copy is widened with zeros, never read past.
  QzTraceVariable_(3, "Audio", "Mix", 2, "narrow", "long", &one, 1);
  EXPECT_THAT(capture.lines(), ElementsAre(MatchesRegex(std::string(kClock) + ", ERROR, Audio,\"narrow=\\(long\\)1\"")));
}

// Null names are written as "(null)". Without a type the value is dumped as hex bytes in memory
// order, so 5 in a little-endian int32_t gives 05000000. A null character made by %c ends the
// message, and "after" is lost.
TEST_F(PrintPipeline, NullNamesAndEmbeddedNulsDoNotBreakRecords) {
  StreamCapture capture(kCsv);
  const int32_t value = 5;
  QzTraceVariable_(3, "Audio", "Mix", 1, nullptr, "int", &value, sizeof value);
  QzTraceVariable_(3, "Audio", "Mix", 2, "raw", nullptr, &value, sizeof value);
  QzTracePrint_(3, "Net", "Conn", 3, "before%cafter", 0);
  EXPECT_THAT(capture.lines(),
              ElementsAre(MatchesRegex(std::string(kClock) + ", ERROR, Audio,\"\\(null\\)=\\(int\\)5\""),
                          MatchesRegex(std::string(kClock) + ", ERROR, Audio,\"raw=\\(\\(null\\)\\)<05000000>\""),
                          MatchesRegex(std::string(kClock) + ", ERROR, \\[Net\\],\"before\"")));
}

// A checkpoint call takes no level of its own: it is hidden while the global level is Notice and
// written once that is Info.
TEST_F(PrintPipeline, CheckpointsFollowTheGlobalLevelOnly) {
  StreamCapture capture(kCsv);
  QzTraceCheckpoint_("Call", "Flow", 9, "hidden at %s", "NOTICE");
  QzTraceSetErrorLogLevel(kQzTraceLevelInfo);
  capture.skipWritten();  // the level change is itself traced at INFO
  QzTraceCheckpoint_("Call", "Flow", 9, "connected\n");
  // Unlike a print, a checkpoint keeps its trailing newline, so the closing quote stands on a line
  // of its own.
  EXPECT_THAT(capture.lines(), ElementsAre(MatchesRegex(std::string(kClock) + ", CHECKPOINT, Call,\"connected"), "\""));
  capture.skipWritten();
  QzTraceSetStreamOutputFormat(kJson);
  // Passes over anything the format change itself traced at INFO, so that the checkpoint is the
  // only record parsed.
  capture.skipWritten();
  QzTraceCheckpoint_("Call", "Flow", 9, "con\"nected");
  const auto records = capture.jsonRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["level"], "CHECKPOINT");
  EXPECT_EQ(records[0]["module"], "call");
  EXPECT_EQ(records[0]["msg"], "con\"nected");
  EXPECT_EQ(records[0]["file"], "Flow");
}

// A change is judged by the new level: going from Notice to Info is written, going back is not.
// The record has the form of a cstr variable holding the level's name.
TEST_F(PrintPipeline, SettingChangesAreTracedAtInfo) {
  StreamCapture capture(kCsv);
  QzTraceSetErrorLogLevel(kQzTraceLevelInfo);
  QzTraceSetStreamOutputFormat(kCsv);  // unchanged: no record
  QzTraceSetErrorLogLevel(kQzTraceLevelNotice);  // below INFO: no record
  EXPECT_THAT(capture.lines(),
              ElementsAre(MatchesRegex(std::string(kClock) + ", INFO, TamselTrace,\"gQzTraceErrorLogLevel=\\(cstr\\)INFO\"")));
}

}  // namespace

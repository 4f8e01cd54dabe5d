// The spool-line reader on lines of every value kind, and the real tamsel-report on a spool the
// real demo wrote: its list, show, JSON and HTML forms, and every kind of bad input.
#include "tools/DemoSpool.h"
#include "tools/ProgramRun.h"

#include "SessionText.h"
#include "SpoolLine.h"
#include "trace/LogFileReading.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace tamsel {
namespace {

using ::testing::HasSubstr;
using tamsel::testing::TempDirectory;

tests::ProgramOutcome tamselReport(std::vector<std::string> args, const std::string& folder) {
  return tests::runProgram(TAMSEL_REPORT_PATH, std::move(args), folder);
}

// A histogram's report text, "c0,c1,...", where an empty count is 0.
std::vector<uint32_t> countsOf(const std::string& text) {
  std::vector<uint32_t> counts;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) counts.push_back(item.empty() ? 0 : static_cast<uint32_t>(std::stoul(item)));
  if (!text.empty() && text.back() == ',') counts.push_back(0);
  return counts;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

const std::string kResource =
    R"({"resourceLogs":[{"resource":{"attributes":[{"key":"session.id","value":{"stringValue":"9"}},)"
    R"({"key":"halvane.session.key","value":{"stringValue":"k9"}},{"key":"process.pid","value":{"intValue":"77"}}]},)"
    R"("scopeLogs":[{"scope":{"name":"x"},"logRecords":[)";

std::string lineWith(const std::string& records) { return kResource + records + "]}]}]}"; }

std::string record(int category, int type, int sequence, const std::string& body = "") {
  return R"({"timeUnixNano":"1700000000000000000","attributes":[{"key":"halvane.category","value":{"intValue":")" +
         std::to_string(category) + R"("}},{"key":"halvane.type","value":{"intValue":)" + std::to_string(type) +
         R"(}},{"key":"halvane.sequence","value":{"intValue":")" + std::to_string(sequence) + "\"}}]" +
         (body.empty() ? "" : R"(,"body":{"kvlistValue":{"values":)" + body + "}}") + "}";
}

TEST(SpoolLine, ReadsEveryValueKindTheServiceWrites) {
  const std::string body =
      R"([{"key":"i","value":{"intValue":"-42"}},{"key":"n","value":{"intValue":7}},)"
      R"({"key":"b","value":{"boolValue":true}},{"key":"d","value":{"doubleValue":0.5}},)"
      R"({"key":"nan","value":{"doubleValue":"NaN"}},{"key":"inf","value":{"doubleValue":"-Infinity"}},)"
      R"({"key":"s","value":{"stringValue":"é"}},{"key":"a","value":{"arrayValue":{"values":[{"intValue":"1"},{"stringValue":"x"}]}}},)"
      R"({"key":"k","value":{"kvlistValue":{"values":[{"key":"inner","value":{"boolValue":false}}]}}},)"
      R"({"key":"empty","value":{}}])";
  std::string error;
  const auto line = report::parseSpoolLine(lineWith(record(33, 0, 4, body) + "," + record(70, 0, 5)), error);
  ASSERT_TRUE(line) << error;
  EXPECT_EQ(report::sessionIdOf(*line->resource), "9");
  EXPECT_EQ(line->resource->find("process.pid")->integerValue(), 77);
  ASSERT_EQ(line->records.size(), 2u);
  const auto& first = line->records[0];
  EXPECT_EQ(first.category, 33);
  EXPECT_EQ(first.type, 0);
  EXPECT_EQ(first.sequence, 4u);
  EXPECT_EQ(first.timeUnixNano, 1700000000000000000u);
  const PropertyDictionary& p = *first.payload;
  EXPECT_EQ(p.find("i")->integerValue(), -42);
  EXPECT_EQ(p.find("n")->integerValue(), 7);
  EXPECT_EQ(p.find("b")->boolValue(), true);
  EXPECT_EQ(p.find("d")->doubleValue(), 0.5);
  EXPECT_TRUE(std::isnan(*p.find("nan")->doubleValue()));
  EXPECT_EQ(p.find("inf")->doubleValue(), -INFINITY);
  EXPECT_EQ(*p.find("s")->stringValue(), "é");
  EXPECT_EQ(p.find("a")->description(), "[1, \"x\"]") << "an array keeps its elements";
  EXPECT_EQ(p.find("k")->dictionaryValue()->find("inner")->boolValue(), false);
  EXPECT_EQ(p.find("empty"), nullptr);
  EXPECT_EQ(line->records[1].payload, nullptr);
}

TEST(SpoolLine, RefusesWhatIsNoSpoolLine) {
  const struct {
    std::string line;
    const char* error;
  } cases[] = {
      {"", "no JSON object"},
      {"[1,2]", "no JSON object"},
      {"{\"resourceLogs\":[]}", "one resource"},
      {R"({"resourceLogs":[{"resource":{"attributes":[]},"scopeLogs":[]}]})", "no session.id"},
      {lineWith(""), "no log record"},
      {lineWith(R"({"attributes":[]})"), "halvane.category and halvane.type"},
      {lineWith(record(70000, 0, 1)), "halvane.category and halvane.type"},
      {std::string(300, '[') + std::string(300, ']'), "deeper than 200 levels"},
      {lineWith(record(33, 0, 1)).substr(0, 100), "no JSON object"},
      {std::string("{\"a\":\"\xff\xfe\"}"), "no JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 60));
    std::string error;
    EXPECT_FALSE(report::parseSpoolLine(c.line, error));
    EXPECT_THAT(error, HasSubstr(c.error));
  }
}

// One demo call's spool, read with the reader under test only where the test checks the tool.
class DemoSpool : public ::testing::Test {
 protected:
  void SetUp() override {
    call_ = tests::spoolOneCall(dir_.path(), "3", "60", &demo_);
    ASSERT_FALSE(call_.records.empty());
  }
  std::string spool() const { return dir_ / "spool"; }

  TempDirectory dir_;
  tests::ProgramOutcome demo_;
  report::SpoolSession call_;
};

TEST_F(DemoSpool, ListShowsEachSessionOnce) {
  const auto run = tamselReport({"list", spool()}, dir_.path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::regex row(call_.summary.key + " +" + call_.summary.sessionId + " +tamsel-callsim +7 +[0-9-]+ [0-9:.]+ +[0-9.]+s +" +
                 std::to_string(call_.records.size()) + " +finished\n");
  EXPECT_TRUE(std::regex_search(run.out, row)) << run.out;

  const auto json = tamselReport({"list", "--json", spool()}, dir_.path());
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const auto list = nlohmann::json::parse(json.out);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["session"], call_.summary.key);
  EXPECT_EQ(list[0]["messages"], call_.records.size());
  EXPECT_EQ(list[0]["startUnixNano"], call_.records.front().timeUnixNano);
  EXPECT_EQ(list[0]["endUnixNano"], call_.records.back().timeUnixNano);
}

TEST_F(DemoSpool, ShowPrintsWhatTheDemoPrintedAndJsonHoldsTheSameNumbers) {
  for (const std::string& name : {call_.summary.key, call_.summary.sessionId}) {
    const auto run = tamselReport({"show", name, spool()}, dir_.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, ::testing::StartsWith("Session " + call_.summary.key));
    EXPECT_THAT(demo_.out, HasSubstr(run.out)) << "the demo and the viewer print one way";
  }
  const auto byPath = tamselReport({"show", call_.summary.path}, dir_.path());
  EXPECT_EQ(byPath.exitCode, 0) << byPath.err;

  const auto json = tamselReport({"show", "--json", call_.summary.sessionId, spool()}, dir_.path());
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const auto shown = nlohmann::json::parse(json.out);
  const auto segments = tests::recordsOf(call_, 70);
  ASSERT_EQ(shown["segments"].size(), segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    EXPECT_EQ(shown["segments"][i]["configuration"], *segments[i].payload->find("CONFIG")->stringValue());
    for (const auto& entry : shown["segments"][i]["entries"])
      EXPECT_EQ(entry["value"], segments[i].payload->find(entry["key"].get<std::string>())->integerValue()) << entry;
    for (const auto& histogram : shown["segments"][i]["histograms"]) {
      std::vector<uint32_t> counts;
      for (const auto& bucket : histogram["buckets"]) counts.push_back(bucket["count"].get<uint32_t>());
      EXPECT_EQ(counts, countsOf(*segments[i].payload->find(histogram["key"].get<std::string>())->stringValue()));
    }
  }
  const auto call = tests::recordsOf(call_, 71).at(0).payload;
  ASSERT_EQ(shown["call"]["entries"].size(), call->size() - 1);  // LASTCONFIG is the heading
  for (const auto& entry : shown["call"]["entries"])
    EXPECT_EQ(entry["value"], call->find(entry["key"].get<std::string>())->integerValue()) << entry;
  EXPECT_EQ(shown["timeline"][0]["what"], "connecting");
}

TEST_F(DemoSpool, BadInputIsNamedOnStandardErrorWithAFailingStatus) {
  const std::string good = call_.summary.path;
  std::ifstream in(good, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string firstLine = bytes.substr(0, bytes.find('\n') + 1);
  std::string binary(4096, '\0');
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 7919) % 256);
  std::filesystem::create_directory(dir_ / "empty");
  std::filesystem::create_directory(dir_ / "bad");
  writeFile(dir_ / "bad/torn.jsonl", bytes.substr(0, bytes.size() - 40));
  writeFile(dir_ / "bad/empty.jsonl", "");
  writeFile(dir_ / "bad/other.jsonl", "09:05:07.000042, ERROR, [Net],\"link lost\"\n");
  writeFile(dir_ / "bad/binary.jsonl", binary + "\n");
  writeFile(dir_ / "bad/huge.jsonl", std::string(3 * 1024 * 1024, 'x') + "\n");
  writeFile(dir_ / "bad/hugelast.jsonl", firstLine + std::string(3 * 1024 * 1024, 'x') + "\n");
  writeFile(dir_ / "bad/midline.jsonl", firstLine + "{\"resourceLogs\":\n" + firstLine);
  ASSERT_EQ(mkfifo((dir_ / "fifo.jsonl").c_str(), 0600), 0);
  std::filesystem::copy_file(good, dir_ / "twin.jsonl");

  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"list", dir_ / "missing"}, 1, dir_ / "missing" + ": no such file or folder"},
      {{"list", dir_ / "empty"}, 1, dir_ / "empty" + ": no session files (*.active, *.jsonl) in this folder"},
      {{"list", dir_ / "bad/torn.jsonl"}, 1, "torn.jsonl: the last line is cut off (the file ends inside it)"},
      {{"show", dir_ / "bad/torn.jsonl"}, 1, "is cut off (the file ends inside it)"},
      {{"list", dir_ / "bad/empty.jsonl"}, 1, "empty.jsonl: the file is empty: no session"},
      {{"list", dir_ / "bad/other.jsonl"}, 1, "other.jsonl: line 1: the line is no JSON object"},
      {{"show", dir_ / "bad/binary.jsonl"}, 1, "binary.jsonl: line 1: the line is no JSON object"},
      {{"list", dir_ / "bad/huge.jsonl"}, 1, "huge.jsonl: line 1 is longer than 1048576 bytes: no spool line"},
      {{"list", dir_ / "bad/hugelast.jsonl"}, 1, "the last line is longer than 1048576 bytes"},
      {{"show", dir_ / "bad/hugelast.jsonl"}, 1, "line 2 is longer than 1048576 bytes"},
      {{"show", dir_ / "bad/midline.jsonl"}, 1, "midline.jsonl: line 2: the line is no JSON object"},
      {{"list", dir_ / "fifo.jsonl"}, 1, "fifo.jsonl: not a regular file"},
      {{"list", dir_.path()}, 1, "fifo.jsonl: not a regular file"},
      {{"show", call_.summary.sessionId, spool(), dir_.path()}, 1, "2 sessions have this call; name one:"},
      {{"show", "nobody", spool()}, 1, "nobody: no session of that name or call in the spool"},
      {{"show", "nobody"}, 1, "nobody: no such session file"},
      {{"html", call_.summary.sessionId, spool(), "-o", dir_ / "missing/page.html"}, 1, "cannot write "},
      {{}, 2, "no command: list, show or html"},
      {{"list"}, 2, "list wants at least one spool folder or file"},
      {{"lst", spool()}, 2, "unknown command lst: list, show or html"},
      {{"show"}, 2, "show wants a SESSION"},
      {{"list", "--bogus", spool()}, 2, "unknown option --bogus"},
      {{"list", "-o", "x", spool()}, 2, "-o belongs to html"},
      {{"html", call_.summary.sessionId, spool()}, 2, "html wants -o FILE"},
      {{"html", "--json", call_.summary.sessionId, spool(), "-o", "x"}, 2, "--json belongs to list and show"},
      {{"html", call_.summary.sessionId, spool(), "-o"}, 2, "option -o needs a value"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& arg : c.args) shown += arg + " ";
    SCOPED_TRACE(shown);
    const auto run = tamselReport(c.args, dir_.path());
    EXPECT_EQ(run.exitCode, c.status);
    EXPECT_THAT(run.err, HasSubstr(c.message));
  }
  // Texts of a file reach a terminal without their control characters.
  std::string hostile = bytes;
  for (std::size_t at = hostile.find("tamsel-callsim"); at != std::string::npos; at = hostile.find("tamsel-callsim", at))
    hostile.replace(at, 14, "\\u001b[2Jevil");
  std::filesystem::create_directory(dir_ / "hostile");
  writeFile(dir_ / "hostile/h.jsonl", hostile);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"list", dir_ / "hostile"},
                                                std::vector<std::string>{"show", dir_ / "hostile/h.jsonl"}}) {
    const auto run = tamselReport(args, dir_.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr(" [2Jevil"));
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
  }

  // A folder with one bad file still lists the good ones.
  std::filesystem::copy_file(good, dir_ / "bad/good.jsonl");
  const auto mixed = tamselReport({"list", dir_ / "bad"}, dir_.path());
  EXPECT_EQ(mixed.exitCode, 1);
  EXPECT_THAT(mixed.out, HasSubstr(call_.summary.key));
}

// Chromium from Debian, headless, with nothing that reaches the network.
std::string chromium() {
  for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (access(path, X_OK) == 0) return path;
  return {};
}

tests::ProgramOutcome runChromium(const std::string& browser, const std::string& profile, std::vector<std::string> args,
                                  const std::string& folder) {
  std::vector<std::string> all = {"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                  "--user-data-dir=" + profile};
  if (geteuid() == 0) all.push_back("--no-sandbox");  // the sandbox refuses to run as root
  all.insert(all.end(), args.begin(), args.end());
  return tests::runProgram(browser, all, folder);
}

TEST_F(DemoSpool, HtmlPageShowsTheReportsNumbersAndDrawsEveryHistogramInChromium) {
  const std::string browser = chromium();
  if (browser.empty()) GTEST_SKIP() << "chromium is not installed (scripts/deps.sh test installs it)";
  const std::string page = dir_ / "page.html";
  const auto html = tamselReport({"html", call_.summary.sessionId, spool(), "-o", page}, dir_.path());
  ASSERT_EQ(html.exitCode, 0) << html.err;
  std::ifstream in(page);
  const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(source.find("<script"), std::string::npos);
  EXPECT_EQ(source.find("http://"), source.find("http://www.w3.org/2000/svg")) << "no address but the SVG namespace";

  TempDirectory outputs;
  const auto dom = runChromium(browser, dir_ / "profile-dom", {"--dump-dom", "file://" + page}, outputs.path());
  ASSERT_EQ(dom.exitCode, 0) << dom.err;
  const std::string& d = dom.out;
  // The rendered page's sections, one per report, in the spool's order.
  std::vector<std::string> sections;
  for (std::size_t at = d.find("<section"); at != std::string::npos; at = d.find("<section", at + 1))
    sections.push_back(d.substr(at, d.find("</section>", at) - at));
  const auto segments = tests::recordsOf(call_, 70);
  ASSERT_EQ(sections.size(), segments.size() + 1);
  const std::regex value("<tr data-key=\"([A-Z]+)\"><td>[A-Z]+</td><td class=\"number\" data-value=\"(-?[0-9]+)\">");
  const std::regex bar("<rect class=\"bar\" data-label=\"[^\"]*\" data-count=\"([0-9]+)\" x=\"[0-9.]+\" y=\"[0-9.]+\" "
                       "width=\"[0-9.]+\" height=\"([0-9.]+)\"");
  for (std::size_t i = 0; i < sections.size(); ++i) {
    SCOPED_TRACE("section " + std::to_string(i));
    const PropertyDictionary& report = *(i < segments.size() ? segments[i].payload : tests::recordsOf(call_, 71)[0].payload);
    int numbers = 0;
    for (std::sregex_iterator it(sections[i].begin(), sections[i].end(), value), end; it != end; ++it, ++numbers)
      EXPECT_EQ(std::stoll((*it)[2]), report.find((*it)[1].str())->integerValue()) << (*it)[1];
    EXPECT_GT(numbers, 10);
    if (i == segments.size()) break;
    int charts = 0;
    for (std::size_t at = sections[i].find("data-histogram=\""); at != std::string::npos;
         at = sections[i].find("data-histogram=\"", at + 1), ++charts) {
      const std::size_t keyStart = at + 16;
      const std::string key = sections[i].substr(keyStart, sections[i].find('"', keyStart) - keyStart);
      const std::string svg = sections[i].substr(at, sections[i].find("</svg>", at) - at);
      std::vector<uint32_t> counts;
      double tallest = 0;
      uint32_t largest = 0;
      for (std::sregex_iterator it(svg.begin(), svg.end(), bar), end; it != end; ++it) {
        const uint32_t count = static_cast<uint32_t>(std::stoul((*it)[1]));
        const double height = std::stod((*it)[2]);
        counts.push_back(count);
        EXPECT_EQ(count == 0, height == 0) << key;
        if (count > largest) largest = count, tallest = height;
      }
      EXPECT_EQ(counts, countsOf(*report.find(key)->stringValue())) << key;
      EXPECT_DOUBLE_EQ(tallest, 160) << key << ": the largest bucket fills the chart";
    }
    EXPECT_EQ(charts, 15);
  }

  const std::string shot = outputs / "page.png";
  const auto screenshot = runChromium(browser, dir_ / "profile-shot",
                                      {"--screenshot=" + shot, "--window-size=1200,6000", "file://" + page}, outputs.path());
  ASSERT_EQ(screenshot.exitCode, 0) << screenshot.err;
  // The bars are painted: the screenshot holds pixels of the bars' colour (#2b6cb0).
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, shot.c_str())) << image.message;
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
  std::size_t barPixels = 0;
  for (std::size_t i = 0; i + 2 < pixels.size(); i += 3)
    barPixels += pixels[i] == 0x2b && pixels[i + 1] == 0x6c && pixels[i + 2] == 0xb0;
  EXPECT_GT(barPixels, 10000u) << "of " << image.width << "x" << image.height;
}

}  // namespace
}  // namespace tamsel

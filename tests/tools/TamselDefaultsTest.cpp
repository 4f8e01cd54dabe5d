// Runs the tamsel-defaults program against a private preferences store and reads back what it
// wrote with a JSON parser.
#include "platform/PreferencesSandbox.h"
#include "tools/ProgramRun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

namespace tamsel {
namespace {

using ::testing::HasSubstr;
using tests::PreferencesSandbox;

// Exercises a command-line preferences editor end to end: values are written, read, listed and
// deleted by separate runs of the program, and the resulting files are parsed directly as a second
// check. The fixture owns a sandbox whose environment the child processes inherit, so state passes
// from one run to the next only through files there. Exit status 0 stands for success, 1 for a
// request that could not be carried out and 2 for a wrong command line. The later tests cover
// refusals, which must leave existing files as they were and create none.
const std::string kDomain = "org.example.App";

using Outcome = tests::ProgramOutcome;

// GoogleTest builds a new fixture object for each test, so each one gets a sandbox object of its
// own.
class TamselDefaultsTest : public ::testing::Test {
 protected:
  // Runs the program with `args`; it inherits the sandbox's environment.
  Outcome run(std::vector<std::string> args) {
    // The captured output files land in the sandbox's root, which is why the tests for untouched
    // storage look at configHome() and not at the root.
    return tests::runProgram(TAMSEL_DEFAULTS_PATH, std::move(args), sandbox.root().string());
  }

  static std::string hostName() {
    // The zeroed buffer and the length of one less below keep the last byte null, so the name is
    // terminated even if gethostname cuts it off.
    char name[HOST_NAME_MAX + 1] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
  }

  // Must exist before run() is called, as the child takes its environment from this process at
  // that moment.
  PreferencesSandbox sandbox;
};

// One value in the three forms it is checked in: the text that read prints, the type name that
// read-type prints and the JSON value in the file.
struct WriteCase {
  // The arguments after the key: either a type option and its value, or a bare value, which is
  // stored as a string.
  std::vector<std::string> typeAndValue;
  const char* readBack;
  const char* kind;
  nlohmann::ordered_json json;
};

TEST_F(TamselDefaultsTest, WritesTypedValuesThatReadBack) {
  const WriteCase cases[] = {
      {{"-string", "debug"}, "debug", "string", "debug"},
      {{"QzTraceLog.txt"}, "QzTraceLog.txt", "string", "QzTraceLog.txt"},
      {{"-5"}, "-5", "string", "-5"},  // without a type even a number is text
      {{"-int", "8"}, "8", "integer", 8},
      {{"-int", "-7"}, "-7", "integer", -7},
      {{"-float", "2.5"}, "2.5", "float", 2.5},
      {{"-bool", "yes"}, "1", "boolean", true},
      {{"-bool", "FALSE"}, "0", "boolean", false},
      {{"-bool", "1"}, "1", "boolean", true},
  };
  // All cases write the same key without deleting it, so each write must also replace the type of
  // the one before, as when the string \"-5\" gives way to the integer 8.
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.readBack);
    std::vector<std::string> args{"write", kDomain, "Key"};
    args.insert(args.end(), c.typeAndValue.begin(), c.typeAndValue.end());
    Outcome written = run(args);
    // The later checks would only see the previous case's value if this write failed, so the test
    // stops here.
    ASSERT_EQ(written.exitCode, 0) << written.err;
    EXPECT_EQ(run({"read", kDomain, "Key"}).out, std::string(c.readBack) + "\n");
    EXPECT_EQ(run({"read-type", kDomain, "Key"}).out, std::string(c.kind) + "\n");
    // The nested braces build an object with the single member Key, so the comparison also fails
    // on extra keys. For -bool yes the file must hold true, although read prints 1; nlohmann does
    // not treat true and 1 as equal.
    EXPECT_EQ(PreferencesSandbox::readJson(sandbox.userFile(kDomain)), nlohmann::ordered_json({{"Key", c.json}}));
  }
}

TEST_F(TamselDefaultsTest, ListsReadsAndDeletesKeys) {
  ASSERT_EQ(run({"write", kDomain, "QzTraceLogToFile", "-bool", "yes"}).exitCode, 0);
  ASSERT_EQ(run({"write", kDomain, "QzTraceErrorLogLevel", "debug"}).exitCode, 0);
  // Replaces a boolean with a string under an existing key; the list below must still show this
  // key first.
  ASSERT_EQ(run({"write", kDomain, "QzTraceLogToFile", "/tmp/x.log"}).exitCode, 0);  // keeps its place
  EXPECT_EQ(run({"list", kDomain}).out, "QzTraceLogToFile\nQzTraceErrorLogLevel\n");
  EXPECT_EQ(run({"read", kDomain}).out,
            R"({"QzTraceLogToFile": "/tmp/x.log", "QzTraceErrorLogLevel": "debug"})"
            "\n");

  EXPECT_EQ(run({"delete", kDomain, "QzTraceLogToFile"}).exitCode, 0);
  EXPECT_EQ(run({"list", kDomain}).out, "QzTraceErrorLogLevel\n");
  // A key that is gone is an error for read and for a second delete, while listing a domain that
  // was never written gives just empty output.
  Outcome missing = run({"read", kDomain, "QzTraceLogToFile"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_THAT(missing.err, HasSubstr("QzTraceLogToFile"));
  EXPECT_EQ(run({"delete", kDomain, "QzTraceLogToFile"}).exitCode, 1);
  EXPECT_EQ(run({"list", "org.example.Empty"}).out, "");
}

TEST_F(TamselDefaultsTest, HostOptionUsesTheFileOfThisHost) {
  ASSERT_EQ(run({"-host", "write", kDomain, "Key", "-int", "3"}).exitCode, 0);
  // The expected path is built from this machine's name, which the program has to find by itself
  // in its own process.
  const auto hostFile = sandbox.hostFile(kDomain, hostName());
  EXPECT_EQ(PreferencesSandbox::readJson(hostFile), nlohmann::ordered_json({{"Key", 3}}));
  // The host's value must not leak into the user's file, and the plain read at the end must not
  // find it.
  EXPECT_FALSE(std::filesystem::exists(sandbox.userFile(kDomain)));
  EXPECT_EQ(run({"-host", "path", kDomain}).out, hostFile.string() + "\n");
  EXPECT_EQ(run({"-host", "read", kDomain, "Key"}).out, "3\n");
  EXPECT_EQ(run({"read", kDomain, "Key"}).exitCode, 1);
}

TEST_F(TamselDefaultsTest, MalformedFileIsReportedAndKept) {
  // Cut off after the colon, so it is not valid JSON. The final comparison is on the raw text,
  // which shows that the failed write did not replace the file with a new one.
  const std::string text = "{\"Key\": ";
  PreferencesSandbox::writeFile(sandbox.userFile(kDomain), text);
  Outcome written = run({"write", kDomain, "Key", "-int", "1"});
  EXPECT_EQ(written.exitCode, 1);
  EXPECT_THAT(written.err, HasSubstr(sandbox.userFile(kDomain).string()));
  EXPECT_EQ(PreferencesSandbox::readFile(sandbox.userFile(kDomain)), text);
}

TEST_F(TamselDefaultsTest, EachMistakeHasItsOwnMessage) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The order of the checks shows in some rows: -date without a value is reported as an unknown
  // type, not as a missing value, and -int with an extra word is reported as one value too many.
  const Case cases[] = {
      {{}, "no command given (read, read-type, write, delete, list, path)"},
      {{"-host"}, "no command given"},
      {{"-verbose", "list", kDomain}, "unknown option \"-verbose\" (-host, -force, --help)"},
      {{"read"}, "read takes a domain and at most one key"},
      {{"frobnicate", kDomain}, "unknown command \"frobnicate\" (read, read-type, write, delete, list, path)"},
      {{"read", kDomain, "a", "b"}, "read takes a domain and at most one key"},
      {{"read-type", kDomain}, "read-type needs a domain and a key"},
      {{"write", kDomain, "Key"}, "write needs a domain, a key and a value"},
      {{"write", kDomain, "Key", "-int"}, "-int needs a value after it"},
      {{"write", kDomain, "Key", "-int", "seven"}, "\"seven\" is no whole number of 64 bits (-int)"},
      {{"write", kDomain, "Key", "-int", "99999999999999999999"}, "is no whole number of 64 bits (-int)"},
      {{"write", kDomain, "Key", "-float", "1.5x"}, "\"1.5x\" is no finite number (-float)"},
      {{"write", kDomain, "Key", "-bool", "maybe"}, "\"maybe\" is no boolean (-bool takes yes/no, true/false or 1/0)"},
      {{"write", kDomain, "Key", "-date", "today"}, "unknown type \"-date\" (-string, -int, -float or -bool)"},
      {{"write", kDomain, "Key", "-date"}, "unknown type \"-date\""},
      {{"write", kDomain, "Key", "two", "words"}, "\"words\" is one too many (quote a text with blanks)"},
      {{"write", kDomain, "Key", "-int", "1", "extra"}, "write takes one value; \"extra\" is one too many"},
      {{"delete", kDomain}, "delete needs a domain and a key"},
      {{"list", kDomain, "extra"}, "list takes a domain only"},
  };
  // Each message must come with the program's name, the hint to --help and an empty standard
  // output, so that a script reading the output never takes an error for a value.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Outcome result = run(c.args);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_THAT(result.err, ::testing::StartsWith("tamsel-defaults: "));
    EXPECT_THAT(result.err, HasSubstr(c.message));
    EXPECT_THAT(result.err, HasSubstr("Run 'tamsel-defaults --help' for the usage."));
    EXPECT_EQ(result.out, "");
  }
  // Checked once after all cases: even the rows that name a valid domain and key must be refused
  // before anything is created on disk.
  EXPECT_FALSE(std::filesystem::exists(sandbox.configHome()));
}

TEST_F(TamselDefaultsTest, HelpPrintsTheUsageAndSucceeds) {
  Outcome result = run({"--help"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_THAT(result.out, ::testing::StartsWith("usage: tamsel-defaults"));
  EXPECT_THAT(result.out, HasSubstr("-force"));
  EXPECT_EQ(result.err, "");
}

// Values the trace would misread are refused unless forced; values it reads as meant are written.
TEST_F(TamselDefaultsTest, TraceSettingsAreCheckedOnWrite) {
  struct Case {
    // The key comes first, as the loop takes element 0 for reading back and deleting; a type
    // option may stand between it and the value.
    std::vector<std::string> keyAndValue;
    const char* problem;  // empty: written without a word
  };
  // The check works on the value's text form, so -bool no for a log file is reported as \"0\". The
  // last row shows that a key outside the trace's own may hold a text that would be refused as a
  // level.
  const Case cases[] = {
      {{"QzTraceErrorLogLevel", "debg"}, "\"debg\" names no level: the trace would read it as NONE"},
      {{"QzTraceErrorLogLevel_Net_Relay", "verbose"}, "\"verbose\" names no level"},
      {{"ZebsErrorLogLevel", "inf"}, "\"inf\" names no level"},
      {{"errorLogLevel", "-int", "-1"}, "\"-1\" names no level"},
      {{"QzTraceErrorLogLeve", "debug"}, "\"QzTraceErrorLogLeve\" is no key of the trace (its keys: QzTraceErrorLogLevel,"},
      {{"QzTraceUseBrolt", "maybe"}, "\"maybe\" is no boolean"},
      {{"QzTraceStreamOutputFormat", "XML"}, "\"XML\" is no output format (CSV or JSON)"},
      {{"QzTraceLogToFile", "-bool", "no"}, "\"0\" is taken as the name of a log file, not as off"},
      {{"QzTraceLogToFile", "/tmp/%f.log"}, "refused as a log-file template: conversion 1 \"%f\" cannot take the program name"},
      {{"QzTraceErrorLogLevel", "Debug"}, ""},
      {{"QzTraceErrorLogLevel", "none"}, ""},
      {{"QzTraceErrorLogLevel", "-int", "8"}, ""},
      {{"QzTraceErrorLogLevel_Net", "all"}, ""},
      {{"QzTraceLogToFile", "-bool", "yes"}, ""},
      {{"QzTraceLogToFile", "/tmp/%s_%d.log"}, ""},
      {{"QzTraceStreamOutputFormat", "json"}, ""},
      {{"QzTraceMonitorYxLog", "-bool", "false"}, ""},
      {{"SomeOtherKey", "debg"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keyAndValue));
    std::vector<std::string> args{"write", kDomain};
    args.insert(args.end(), c.keyAndValue.begin(), c.keyAndValue.end());
    const std::string& key = c.keyAndValue[0];
    Outcome plain = run(args);
    if (c.problem[0] == '\0') {
      EXPECT_EQ(plain.exitCode, 0) << plain.err;
      EXPECT_EQ(plain.err, "");
    } else {
      EXPECT_EQ(plain.exitCode, 1);
      EXPECT_THAT(plain.err, HasSubstr("not written: "));
      EXPECT_THAT(plain.err, HasSubstr(c.problem));
      EXPECT_THAT(plain.err, HasSubstr("-force writes it anyway"));
      // The refused value must not have been stored; this relies on the delete that ends each
      // round.
      EXPECT_EQ(run({"read", kDomain, key}).exitCode, 1);
      // The option goes before the command, so the same arguments are run again with -force in
      // front. The same problem is then reported as a warning and the write succeeds.
      args.insert(args.begin(), "-force");
      Outcome forced = run(args);
      EXPECT_EQ(forced.exitCode, 0);
      EXPECT_THAT(forced.err, HasSubstr("warning: "));
      EXPECT_THAT(forced.err, HasSubstr(c.problem));
    }
    // Both branches leave the key stored, the first by the plain write and the second by the
    // forced one. Deleting it gives the next case an empty start.
    EXPECT_EQ(run({"read", kDomain, key}).exitCode, 0);
    ASSERT_EQ(run({"delete", kDomain, key}).exitCode, 0);
  }
}

TEST_F(TamselDefaultsTest, DomainThatIsNoFileNameIsRefused) {
  // Used as a file name, this domain would lead out of the preferences folder. It gives status 1,
  // not 2, because the command line itself is well formed.
  Outcome result = run({"write", "../escape", "Key", "1"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr("no preference file"));
  EXPECT_FALSE(std::filesystem::exists(sandbox.configHome()));
}

}  // namespace
}  // namespace tamsel

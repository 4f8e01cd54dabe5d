#include "platform/Preferences.h"

#include "platform/PreferencesSandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace tamsel::platform {
namespace {

using ::testing::ElementsAre;
using tests::PreferencesSandbox;

constexpr PreferenceScope kUserAnyHost{PreferenceUser::Current, PreferenceHost::Any};
constexpr PreferenceScope kUserThisHost{PreferenceUser::Current, PreferenceHost::Current};
constexpr PreferenceScope kAnyUserAnyHost{PreferenceUser::Any, PreferenceHost::Any};
constexpr PreferenceScope kAnyUserThisHost{PreferenceUser::Any, PreferenceHost::Current};

const std::string kDomain = "org.example.Tester";

class PreferencesTest : public ::testing::Test {
 protected:
  PreferencesSandbox sandbox;
};

// ---- Reading: kinds ----

struct KindCase {
  const char* key;
  PropertyValueRef expected;  // null: the key reads as absent
};

TEST_F(PreferencesTest, ValuesKeepTheirJsonKind) {
  sandbox.writeFile(sandbox.userFile(kDomain), R"({
    "int": 7, "negative": -3, "int64max": 9223372036854775807, "beyond": 18446744073709551615,
    "fraction": 1.5, "wholeFloat": 1.0, "exponent": 1e3, "yes": true, "no": false,
    "text": "h\u00e9llo", "list": [1, "x", null, [true]], "object": {"k": false, "gone": null},
    "nothing": null
  })");
  const KindCase cases[] = {
      {"int", PropertyValue::i64(7)},
      {"negative", PropertyValue::i64(-3)},
      {"int64max", PropertyValue::i64(std::numeric_limits<int64_t>::max())},
      {"beyond", PropertyValue::f64(18446744073709551615.0)},
      {"fraction", PropertyValue::f64(1.5)},
      {"wholeFloat", PropertyValue::f64(1.0)},
      {"exponent", PropertyValue::f64(1000.0)},
      {"yes", PropertyValue::boolean(true)},
      {"no", PropertyValue::boolean(false)},
      {"text", PropertyValue::string("h\xc3\xa9llo")},
      {"list", PropertyValue::array({PropertyValue::i64(1), PropertyValue::string("x"),
                                     PropertyValue::array({PropertyValue::boolean(true)})})},
      {"object", PropertyValue::dictionary(PropertyDictionary::make({{"k", PropertyValue::boolean(false)}}))},
      {"nothing", nullptr},
      {"missing", nullptr},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.key);
    PropertyValueRef value = copyPreferenceValue(c.key, kDomain, kUserAnyHost);
    if (c.expected == nullptr) {
      EXPECT_EQ(value, nullptr);
    } else {
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(*value, *c.expected) << value->description();
    }
  }
}

std::string nestedArrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

PropertyValueRef nestedValue(int levels) {
  PropertyValueRef value = PropertyValue::i64(1);
  for (int i = 0; i < levels; ++i) value = PropertyValue::array({value});
  return value;
}

TEST_F(PreferencesTest, FilesNestedDeeperThan64LevelsReadAsEmpty) {
  // The top-level object is the first level.
  const std::pair<int, bool> cases[] = {{63, true}, {64, false}, {100000, false}};
  for (const auto& [arrays, readable] : cases) {
    SCOPED_TRACE(arrays);
    sandbox.writeFile(sandbox.userFile(kDomain), R"({"a": 1, "deep": )" + nestedArrays(arrays) + "}");
    EXPECT_EQ(copyPreferenceValue("a", kDomain, kUserAnyHost) != nullptr, readable);
    EXPECT_EQ(copyPreferenceKeyList(kDomain, kUserAnyHost).size(), readable ? 2u : 0u);
  }
  // Brackets inside texts are no nesting.
  sandbox.writeFile(sandbox.userFile(kDomain), R"({"text": ")" + std::string(100, '[') + R"(\"{"})");
  PropertyValueRef text = copyPreferenceValue("text", kDomain, kUserAnyHost);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(*text->stringValue(), std::string(100, '[') + "\"{");
}

TEST_F(PreferencesTest, ValuesNestedBeyondTheFileLimitAreNotWritten) {
  ASSERT_TRUE(setPreferenceValue("deep", nestedValue(63), kDomain, PreferenceHost::Any));
  PropertyValueRef read = copyPreferenceValue("deep", kDomain, kUserAnyHost);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(*read, *nestedValue(63));
  EXPECT_FALSE(setPreferenceValue("deeper", nestedValue(64), kDomain, PreferenceHost::Any));
  EXPECT_THAT(copyPreferenceKeyList(kDomain, kUserAnyHost), ElementsAre("deep"));
}

// ---- Reading: files that are not usable ----

TEST_F(PreferencesTest, LargeObjectsKeepFileOrderAndTheLastOfARepeatedKey) {
  // Past 16 members an object finds its repeated keys through an index.
  for (int members : {3, 40}) {
    SCOPED_TRACE(members);
    std::string text = "{";
    std::vector<std::string> order;
    for (int i = members; i > 0; --i) {
      text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
      order.push_back("k" + std::to_string(i));
    }
    text += R"("k1": "last", "nested": {"a": 1, "a": 2}})";
    order.push_back("nested");
    sandbox.writeFile(sandbox.userFile(kDomain), text);
    EXPECT_EQ(copyPreferenceKeyList(kDomain, kUserAnyHost), order);
    EXPECT_EQ(*copyPreferenceValue("k1", kDomain, kUserAnyHost), *PropertyValue::string("last"));
    PropertyValueRef nested = copyPreferenceValue("nested", kDomain, kUserAnyHost);
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->dictionaryValue()->size(), 1u);
  }
}

TEST_F(PreferencesTest, AChangedFileIsSeenAtTheNextReadButNotInsideAReading) {
  const std::filesystem::path file = sandbox.userFile(kDomain);
  sandbox.writeFile(file, R"({"k": 1})");
  EXPECT_EQ(*copyPreferenceValue("k", kDomain, kUserAnyHost), *PropertyValue::i64(1));
  sandbox.writeFile(file, R"({"k": 2})");  // same size, same inode, within one timestamp tick
  EXPECT_EQ(*copyPreferenceValue("k", kDomain, kUserAnyHost), *PropertyValue::i64(2));
  {
    const PreferencesReading reading;
    EXPECT_EQ(*copyPreferenceValue("k", kDomain, kUserAnyHost), *PropertyValue::i64(2));
    sandbox.writeFile(file, R"({"k": 3})");
    EXPECT_EQ(*copyPreferenceValue("k", kDomain, kUserAnyHost), *PropertyValue::i64(2));
    std::filesystem::remove(file);
    EXPECT_EQ(copyPreferenceKeyList(kDomain, kUserAnyHost).size(), 1u);
  }
  EXPECT_EQ(copyPreferenceValue("k", kDomain, kUserAnyHost), nullptr);
  sandbox.writeFile(file, R"({"k": 4})");
  EXPECT_EQ(*copyPreferenceValue("k", kDomain, kUserAnyHost), *PropertyValue::i64(4));
}

std::vector<std::string> gDiagnostics;
void recordDiagnostic(const char* text) { gDiagnostics.emplace_back(text); }

TEST_F(PreferencesTest, AFileOverTheSizeLimitIsRefusedAndReportedOncePerVersion) {
  setPreferencesDiagnostic(recordDiagnostic);
  const std::filesystem::path file = sandbox.userFile(kDomain);
  const std::string head = R"({"k": 1, "pad": ")";
  const auto padded = [&](std::size_t total) { return head + std::string(total - head.size() - 2, 'x') + "\"}"; };
  sandbox.writeFile(file, padded(4u << 20));  // exactly the limit
  EXPECT_NE(copyPreferenceValue("k", kDomain, kUserAnyHost), nullptr);
  EXPECT_TRUE(gDiagnostics.empty());
  sandbox.writeFile(file, padded((4u << 20) + 1));
  for (int read = 0; read < 3; ++read) EXPECT_EQ(copyPreferenceValue("k", kDomain, kUserAnyHost), nullptr);
  EXPECT_FALSE(setPreferenceValue("other", PropertyValue::i64(2), kDomain, PreferenceHost::Any));
  ASSERT_EQ(gDiagnostics.size(), 1u);
  EXPECT_EQ(gDiagnostics[0], "Preference file " + file.string() + " holds 4194305 bytes, more than the limit of " +
                                 "4194304: it is ignored");
  sandbox.writeFile(file, padded((4u << 20) + 2));
  EXPECT_EQ(copyPreferenceValue("k", kDomain, kUserAnyHost), nullptr);
  EXPECT_EQ(gDiagnostics.size(), 2u);
  setPreferencesDiagnostic(nullptr);
}

TEST_F(PreferencesTest, UnusableFilesReadAsEmpty) {
  const std::pair<const char*, std::string> cases[] = {
      {"truncated object", R"({"k": 1)"},
      {"top-level array", "[1, 2]"},
      {"top-level text", R"("k")"},
      {"not JSON", "k = 1"},
      {"text not UTF-8", "{\"k\": \"\xff\"}"},
      {"trailing garbage", R"({"k": 1} x)"},
      {"empty file", ""},
      {"whitespace", " \n\t"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    sandbox.writeFile(sandbox.userFile(kDomain), text);
    EXPECT_EQ(copyPreferenceValue("k", kDomain, kUserAnyHost), nullptr);
    EXPECT_TRUE(copyPreferenceKeyList(kDomain, kUserAnyHost).empty());
    EXPECT_TRUE(copyPreferenceDomain(kDomain, kUserAnyHost)->empty());
  }
}

TEST_F(PreferencesTest, FolderOrFifoInPlaceOfTheFileReadsAsEmpty) {
  std::filesystem::create_directories(sandbox.userFile(kDomain));
  EXPECT_TRUE(copyPreferenceKeyList(kDomain, kUserAnyHost).empty());

  std::filesystem::create_directories(sandbox.hostFile(kDomain).parent_path());
  ASSERT_EQ(::mkfifo(sandbox.hostFile(kDomain).c_str(), 0600), 0);
  EXPECT_EQ(copyPreferenceValue("k", kDomain, kUserThisHost), nullptr);  // must not block
  EXPECT_FALSE(setPreferenceValue("k", PropertyValue::i64(1), kDomain, PreferenceHost::Current));
}

// ---- Scopes and their files ----

TEST_F(PreferencesTest, EachScopeReadsItsOwnFile) {
  sandbox.writeFile(sandbox.hostFile(kDomain), R"({"where": "host"})");
  sandbox.writeFile(sandbox.userFile(kDomain), R"({"where": "user"})");
  sandbox.writeFile(sandbox.systemFile(kDomain), R"({"where": "system"})");
  const std::pair<PreferenceScope, const char*> cases[] = {
      {kUserThisHost, "host"}, {kUserAnyHost, "user"}, {kAnyUserAnyHost, "system"}};
  for (const auto& [scope, expected] : cases) {
    PropertyValueRef value = copyPreferenceValue("where", kDomain, scope);
    ASSERT_NE(value, nullptr) << expected;
    EXPECT_EQ(*value->stringValue(), expected);
  }
  EXPECT_EQ(copyPreferenceValue("where", kDomain, kAnyUserThisHost), nullptr);
  EXPECT_EQ(preferencesFilePath(kDomain, kAnyUserThisHost), std::nullopt);
}

TEST_F(PreferencesTest, AppValueTakesTheMostSpecificScope) {
  sandbox.writeFile(sandbox.systemFile(kDomain), R"({"a": "system", "b": "system", "c": "system"})");
  sandbox.writeFile(sandbox.userFile(kDomain), R"({"a": "user", "b": "user"})");
  sandbox.writeFile(sandbox.hostFile(kDomain), R"({"a": "host", "b": null})");
  const std::pair<const char*, const char*> cases[] = {{"a", "host"}, {"b", "user"}, {"c", "system"}};
  for (const auto& [key, expected] : cases) {
    PropertyValueRef value = copyAppPreferenceValue(key, kDomain);
    ASSERT_NE(value, nullptr) << key;
    EXPECT_EQ(*value->stringValue(), expected) << key;
  }
  EXPECT_EQ(copyAppPreferenceValue("d", kDomain), nullptr);
  EXPECT_EQ(copyAppPreferenceValue("a", "org.example.Other"), nullptr);
}

TEST_F(PreferencesTest, ConfigFolderFollowsXdgConfigHomeOnlyWhenAbsolute) {
  const std::string fallback = (sandbox.home() / ".config/drevin" / (kDomain + ".json")).string();
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, fallback},
      {"", fallback},
      {"relative/config", fallback},
      {"/abs/config", "/abs/config/drevin/" + kDomain + ".json"},
  };
  for (const auto& [configHome, expected] : cases) {
    if (configHome) {
      ::setenv("XDG_CONFIG_HOME", configHome->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    EXPECT_EQ(preferencesFilePath(kDomain, kUserAnyHost), expected) << configHome.value_or("(unset)");
  }
}

TEST_F(PreferencesTest, WithoutUsableHomeTheUserDatabaseGivesTheFolder) {
  ::unsetenv("XDG_CONFIG_HOME");
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  std::optional<std::string> expected;
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    expected = std::string(found->pw_dir) + "/.config/drevin/" + kDomain + ".json";
  }
  for (const char* home : {static_cast<const char*>(nullptr), "", "relative/home"}) {
    if (home != nullptr) {
      ::setenv("HOME", home, 1);
    } else {
      ::unsetenv("HOME");
    }
    EXPECT_EQ(preferencesFilePath(kDomain, kUserAnyHost), expected) << (home ? home : "(unset)");
    EXPECT_EQ(preferencesFilePath(kDomain, kAnyUserAnyHost), sandbox.systemFile(kDomain).string());
  }
}

TEST_F(PreferencesTest, HostFileIsNamedAfterTheHost) {
  EXPECT_EQ(preferencesFilePath(kDomain, kUserThisHost), sandbox.hostFile(kDomain).string());
  tamsel::testing::setPreferencesHostName("other");
  EXPECT_EQ(preferencesFilePath(kDomain, kUserThisHost), sandbox.hostFile(kDomain, "other").string());
  for (const char* unusable : {"", "a/b"}) {
    tamsel::testing::setPreferencesHostName(std::string(unusable));
    EXPECT_EQ(preferencesFilePath(kDomain, kUserThisHost), std::nullopt) << unusable;
    EXPECT_FALSE(setPreferenceValue("k", PropertyValue::i64(1), kDomain, PreferenceHost::Current));
  }
}

TEST_F(PreferencesTest, DomainsThatCannotNameAFileHaveNoFile) {
  for (const std::string& domain : {std::string(), std::string("a/b"), std::string("../escape"),
                                    std::string("a\0b", 3)}) {
    SCOPED_TRACE(domain);
    EXPECT_EQ(preferencesFilePath(domain, kUserAnyHost), std::nullopt);
    EXPECT_EQ(preferencesFilePath(domain, kAnyUserAnyHost), std::nullopt);
    EXPECT_FALSE(setPreferenceValue("k", PropertyValue::i64(1), domain, PreferenceHost::Any));
    EXPECT_EQ(copyAppPreferenceValue("k", domain), nullptr);
  }
  EXPECT_FALSE(std::filesystem::exists(sandbox.root() / "escape.json"));
}

TEST_F(PreferencesTest, KeyListKeepsTheFileOrder) {
  sandbox.writeFile(sandbox.userFile(kDomain), R"({"zeta": 1, "alpha": null, "mid": [2]})");
  EXPECT_THAT(copyPreferenceKeyList(kDomain, kUserAnyHost), ElementsAre("zeta", "alpha", "mid"));
  PropertyDictionaryRef all = copyPreferenceDomain(kDomain, kUserAnyHost);
  ASSERT_EQ(all->size(), 2u);  // the null one has no value
  EXPECT_EQ(all->entries()[0].first, "zeta");
  EXPECT_EQ(all->entries()[1].first, "mid");
}

// ---- Writing ----

TEST_F(PreferencesTest, WrittenValuesReadBackWithTheirKind) {
  const std::pair<const char*, PropertyValueRef> cases[] = {
      {"text", PropertyValue::string("yes")},
      {"integer", PropertyValue::i64(-42)},
      {"float", PropertyValue::f64(0.25)},
      {"flag", PropertyValue::boolean(true)},
      {"list", PropertyValue::array({PropertyValue::i64(1), PropertyValue::string("two")})},
      {"object", PropertyValue::dictionary(PropertyDictionary::make({{"n", PropertyValue::f64(2.5)}}))},
  };
  for (const auto& [key, value] : cases) {
    ASSERT_TRUE(setPreferenceValue(key, value, kDomain, PreferenceHost::Any)) << key;
  }
  for (const auto& [key, value] : cases) {
    PropertyValueRef read = copyPreferenceValue(key, kDomain, kUserAnyHost);
    ASSERT_NE(read, nullptr) << key;
    EXPECT_EQ(*read, *value) << key;
  }
  nlohmann::ordered_json json = PreferencesSandbox::readJson(sandbox.userFile(kDomain));
  ASSERT_TRUE(json.is_object());
  EXPECT_TRUE(json["integer"].is_number_integer());
  EXPECT_TRUE(json["float"].is_number_float());
  EXPECT_TRUE(json["flag"].is_boolean());
  EXPECT_EQ(json["text"], "yes");
}

TEST_F(PreferencesTest, NarrowNumbersAreWrittenAsTheirValue) {
  ASSERT_TRUE(setPreferenceValue("u32", PropertyValue::u32(4000000000u), kDomain, PreferenceHost::Any));
  ASSERT_TRUE(setPreferenceValue("f32", PropertyValue::f32(0.5f), kDomain, PreferenceHost::Any));
  nlohmann::ordered_json json = PreferencesSandbox::readJson(sandbox.userFile(kDomain));
  EXPECT_EQ(json["u32"], 4000000000u);
  EXPECT_EQ(json["f32"], 0.5);
}

TEST_F(PreferencesTest, WritingCreatesTheFoldersAndTheHostFile) {
  ASSERT_FALSE(std::filesystem::exists(sandbox.configHome()));
  ASSERT_TRUE(setPreferenceValue("k", PropertyValue::i64(3), kDomain, PreferenceHost::Current));
  nlohmann::ordered_json json = PreferencesSandbox::readJson(sandbox.hostFile(kDomain));
  EXPECT_EQ(json, nlohmann::ordered_json({{"k", 3}}));
  EXPECT_FALSE(std::filesystem::exists(sandbox.userFile(kDomain)));
  struct stat status {};
  ASSERT_EQ(::stat(sandbox.hostFile(kDomain).parent_path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST_F(PreferencesTest, SetKeepsKeyOrderAndRemoveDropsTheKey) {
  sandbox.writeFile(sandbox.userFile(kDomain), R"({"b": 1, "a": 2, "c": 3})");
  ASSERT_TRUE(setPreferenceValue("a", PropertyValue::string("changed"), kDomain, PreferenceHost::Any));
  ASSERT_TRUE(setPreferenceValue("new", PropertyValue::i64(4), kDomain, PreferenceHost::Any));
  ASSERT_TRUE(removePreferenceValue("b", kDomain, PreferenceHost::Any));
  EXPECT_THAT(copyPreferenceKeyList(kDomain, kUserAnyHost), ElementsAre("a", "c", "new"));
  EXPECT_EQ(*copyPreferenceValue("a", kDomain, kUserAnyHost)->stringValue(), "changed");
  // No temporary file is left beside it.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(sandbox.userFile(kDomain).parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(names, ElementsAre(kDomain + ".json"));
}

TEST_F(PreferencesTest, RemovingAnAbsentKeyLeavesTheFileAlone) {
  EXPECT_TRUE(removePreferenceValue("k", kDomain, PreferenceHost::Any));
  EXPECT_FALSE(std::filesystem::exists(sandbox.userFile(kDomain)));
  const std::string text = "{ \"kept\":1 }";
  sandbox.writeFile(sandbox.userFile(kDomain), text);
  EXPECT_TRUE(removePreferenceValue("k", kDomain, PreferenceHost::Any));
  EXPECT_EQ(PreferencesSandbox::readFile(sandbox.userFile(kDomain)), text);
}

TEST_F(PreferencesTest, ReplacedFileKeepsItsMode) {
  sandbox.writeFile(sandbox.userFile(kDomain), "{}");
  ASSERT_EQ(::chmod(sandbox.userFile(kDomain).c_str(), 0640), 0);
  ASSERT_TRUE(setPreferenceValue("k", PropertyValue::i64(1), kDomain, PreferenceHost::Any));
  struct stat status {};
  ASSERT_EQ(::stat(sandbox.userFile(kDomain).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST_F(PreferencesTest, MalformedFileIsNeverOverwritten) {
  const std::string text = R"({"hand": "edited", oops})";
  sandbox.writeFile(sandbox.userFile(kDomain), text);
  EXPECT_FALSE(setPreferenceValue("k", PropertyValue::i64(1), kDomain, PreferenceHost::Any));
  EXPECT_FALSE(removePreferenceValue("hand", kDomain, PreferenceHost::Any));
  EXPECT_EQ(PreferencesSandbox::readFile(sandbox.userFile(kDomain)), text);
}

TEST_F(PreferencesTest, ValuesJsonCannotHoldAreRefused) {
  sandbox.writeFile(sandbox.userFile(kDomain), R"({"kept": 1})");
  const std::pair<const char*, PropertyValueRef> cases[] = {
      {"nan", PropertyValue::f64(std::nan(""))},
      {"infinity", PropertyValue::f64(std::numeric_limits<double>::infinity())},
      {"not UTF-8", PropertyValue::string("\xff\xfe")},
      {"nested infinity", PropertyValue::array({PropertyValue::f32(-std::numeric_limits<float>::infinity())})},
  };
  for (const auto& [name, value] : cases) {
    EXPECT_FALSE(setPreferenceValue("k", value, kDomain, PreferenceHost::Any)) << name;
  }
  EXPECT_EQ(PreferencesSandbox::readJson(sandbox.userFile(kDomain)), nlohmann::ordered_json({{"kept", 1}}));
}

TEST_F(PreferencesTest, AnyUserFilesAreNotWritten) {
  // The write interface has no any-user form; the system folder stays untouched.
  ASSERT_TRUE(setPreferenceValue("k", PropertyValue::i64(1), kDomain, PreferenceHost::Any));
  EXPECT_FALSE(std::filesystem::exists(sandbox.systemFolder()));
}

// ---- Concurrency ----

TEST_F(PreferencesTest, ConcurrentWritersInOneProcessLoseNoKey) {
  constexpr int kThreads = 4;
  constexpr int kKeysEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int k = 0; k < kKeysEach; ++k) {
        std::string key = "t" + std::to_string(t) + "k" + std::to_string(k);
        EXPECT_TRUE(setPreferenceValue(key, PropertyValue::i64(k), kDomain, PreferenceHost::Any));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(copyPreferenceKeyList(kDomain, kUserAnyHost).size(), static_cast<std::size_t>(kThreads * kKeysEach));
}

TEST_F(PreferencesTest, ReadersNeverSeeAHalfWrittenFile) {
  ASSERT_TRUE(setPreferenceValue("stable", PropertyValue::boolean(true), kDomain, PreferenceHost::Any));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      setPreferenceValue("counter", PropertyValue::string(std::string(static_cast<std::size_t>(i * 50), 'x')),
                         kDomain, PreferenceHost::Any);
    }
    done = true;
  });
  int misses = 0;
  while (!done) {
    if (copyPreferenceValue("stable", kDomain, kUserAnyHost) == nullptr) ++misses;
  }
  writer.join();
  EXPECT_EQ(misses, 0);
}

}  // namespace
}  // namespace tamsel::platform

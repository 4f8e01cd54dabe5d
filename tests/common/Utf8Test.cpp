#include "common/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tamsel {
namespace {

#define FFFD "\xEF\xBF\xBD"

struct Utf8Case {
  const char* name;
  std::string bytes;
  std::string expected;
};

TEST(Utf8Test, EachIllFormedSequenceBecomesOneReplacementCharacter) {
  const Utf8Case cases[] = {
      {"empty", "", ""},
      {"ASCII", "en0", "en0"},
      {"two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\x9E", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\x9E"},
      {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"lone continuation bytes, one each", "a\x80\xBF" "b", "a" FFFD FFFD "b"},
      {"invalid lead bytes", "\xC0\xC1\xF5\xFF", FFFD FFFD FFFD FFFD},
      {"overlong three-byte form", "\xE0\x80\xAF", FFFD FFFD FFFD},
      {"surrogate", "\xED\xA0\x80", FFFD FFFD FFFD},
      {"above U+10FFFF", "\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},
      {"truncated four-byte form is one subpart", "\xF0\x9F\x93" "x", FFFD "x"},
      {"truncated at the end", "ok\xE2\x82", "ok" FFFD},
      {"largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(repairedUtf8(c.bytes), c.expected);
    EXPECT_EQ(isUtf8(c.bytes), c.bytes == c.expected);
    EXPECT_TRUE(isUtf8(repairedUtf8(c.bytes)));
  }
}

}  // namespace
}  // namespace tamsel

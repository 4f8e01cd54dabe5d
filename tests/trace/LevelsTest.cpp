#include "trace/ModuleFilter.h"

#include <tamsel/trace/QzTrace.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(LevelNames, NumberToName) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "NONE"},  {1, "ALERT"},  {2, "CRITICAL"}, {3, "ERROR"}, {4, "ASSERT"},   {5, "WARNING"},
      {6, "NOTICE"}, {7, "INFO"},  {8, "DEBUG"},    {9, "ALL"},   {10, "ALL"},     {254, "ALL"},
      {255, "UNINIT"}, {256, "ALL"}, {UINT32_MAX, "ALL"},
  };
  for (const auto& [level, name] : cases) EXPECT_STREQ(QzTraceErrorLogLevelToCSTR(level), name) << level;
}

TEST(LevelNames, NameToNumber) {
  const std::pair<const char*, uint32_t> cases[] = {
      {"debug", 8}, {"DeBuG", 8}, {"NONE", 0}, {"alert", 1}, {"critical", 2}, {"Error", 3}, {"assert", 4},
      {"warning", 5}, {"notice", 6}, {"info", 7}, {"all", 9}, {"7", 7}, {"0x8", 8}, {"0X10", 16},
      {"010", 8}, {"12abc", 12}, {"", 0}, {"UNINIT", 0}, {"verbose", 0}, {" 7", 0}, {"infos", 0},
      {"4294967296", 0}, {"4294967297", 1},
  };
  for (const auto& [text, level] : cases) EXPECT_EQ(QzTraceErrorLogLevelFromCSTR(text), level) << '"' << text << '"';
  EXPECT_EQ(QzTraceErrorLogLevelFromCSTR(nullptr), 9u);
}

TEST(ModuleKeyCallbacks, HashRotatesAddsOneAndXorsSignExtendedBytes) {
  using tamsel::trace::ZqSetCStringHash;
  EXPECT_EQ(ZqSetCStringHash(""), 0u);
  EXPECT_EQ(ZqSetCStringHash("a"), (0u + 1) ^ 'a');
  const uint64_t h1 = (0 + 1) ^ uint64_t{'N'};
  const uint64_t h2 = ((h1 << 1 | h1 >> 63) + 1) ^ uint64_t{'e'};
  EXPECT_EQ(ZqSetCStringHash("Ne"), h2);
  // A byte above 0x7F is a negative char, sign-extended to all 64 bits.
  EXPECT_EQ(ZqSetCStringHash("\xff"), uint64_t{1} ^ UINT64_MAX);
  // The rotation carries the top bit round.
  std::string longKey(70, 'x');
  uint64_t expected = 0;
  for (char c : longKey) expected = ((expected << 1 | expected >> 63) + 1) ^ static_cast<uint64_t>(c);
  EXPECT_EQ(ZqSetCStringHash(longKey.c_str()), expected);
}

TEST(ModuleKeyCallbacks, CopyCompareDescribe) {
  using namespace tamsel::trace;
  char* copy = ZqSetCStringRetain("Net");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "Net");
  EXPECT_TRUE(ZqSetCStringEqual(copy, "Net"));
  EXPECT_FALSE(ZqSetCStringEqual(copy, "net"));
  EXPECT_EQ(ZqSetCStringCopyDescription(copy), "Net");
  EXPECT_EQ(ZqSetCStringCopyDescription(nullptr), "<NULL>");
  ZqSetCStringRelease(copy);
}

}  // namespace

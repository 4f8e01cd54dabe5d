#include "platform/Rfc5424.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace tamsel::platform::rfc5424 {
namespace {

constexpr std::size_t kHostnameLimit = 255;
constexpr std::size_t kAppNameLimit = 48;
constexpr std::size_t kProcIdLimit = 128;
constexpr std::size_t kMsgIdLimit = 32;
constexpr std::size_t kSdNameLimit = 32;
constexpr uint32_t kLastFacility = 23;
constexpr uint32_t kLastSeverity = 7;
constexpr std::size_t kNoCap = std::numeric_limits<std::size_t>::max();

bool isPrintUsAscii(char c) noexcept { return c >= 33 && c <= 126; }

void appendHeaderField(std::string& out, std::string_view field, std::size_t limit) {
  out.push_back(' ');
  if (field.empty()) {
    out.push_back('-');
    return;
  }
  for (char c : field.substr(0, limit)) out.push_back(isPrintUsAscii(c) ? c : '_');
}

void appendTimestamp(std::string& out, const std::optional<Timestamp>& timestamp) {
  out.push_back(' ');
  struct tm utc{};
  if (!timestamp || gmtime_r(&timestamp->seconds, &utc) == nullptr) {
    out.push_back('-');
    return;
  }
  const int microseconds = std::clamp(timestamp->microseconds, 0, 999999);
  char text[64];
  const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", utc.tm_year + 1900,
                                   utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, microseconds);
  // A year beyond four digits is no RFC 3339 date.
  if (length != 27) {
    out.push_back('-');
    return;
  }
  out.append(text, static_cast<std::size_t>(length));
}

std::string_view capped(std::string_view piece, std::size_t cap) noexcept {
  return piece.substr(0, characterBoundary(piece, cap));
}

// Every value and the text cut to at most `cap` bytes.
std::string encodeCapped(const Message& message, std::size_t cap) {
  const Header& header = message.header;
  std::string out;
  out.push_back('<');
  out.append(std::to_string(std::min(header.facility, kLastFacility) * 8 + std::min(header.severity, kLastSeverity)));
  out.append(">1");
  appendTimestamp(out, header.timestamp);
  appendHeaderField(out, header.hostname, kHostnameLimit);
  appendHeaderField(out, header.appName, kAppNameLimit);
  appendHeaderField(out, header.procId, kProcIdLimit);
  appendHeaderField(out, header.msgId, kMsgIdLimit);

  out.push_back(' ');
  const std::size_t elementStart = out.size();
  bool anyParam = false;
  if (isSdName(message.sdId)) {
    out.push_back('[');
    out.append(message.sdId);
    for (const Param& param : message.params) {
      if (!isSdName(param.first)) continue;
      anyParam = true;
      out.push_back(' ');
      out.append(param.first);
      out.append("=\"");
      appendParamValue(out, capped(param.second, cap));
      out.push_back('"');
    }
    out.push_back(']');
  }
  if (!anyParam) {
    out.resize(elementStart);
    out.push_back('-');
  }
  if (message.text) {
    out.push_back(' ');
    out.append(capped(*message.text, cap));
  }
  return out;
}

std::size_t longestPiece(const Message& message) noexcept {
  std::size_t longest = message.text ? message.text->size() : 0;
  for (const Param& param : message.params) longest = std::max(longest, param.second.size());
  return longest;
}

}  // namespace

bool isSdName(std::string_view name) noexcept {
  if (name.empty() || name.size() > kSdNameLimit) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return isPrintUsAscii(c) && c != '=' && c != ']' && c != '"'; });
}

void appendParamValue(std::string& out, std::string_view value) {
  for (char c : value) {
    if (c == '"' || c == '\\' || c == ']') out.push_back('\\');
    out.push_back(c);
  }
}

std::size_t characterBoundary(std::string_view text, std::size_t limit) noexcept {
  if (limit >= text.size()) return text.size();
  const auto isContinuation = [&](std::size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
  // A UTF-8 sequence has at most three continuation bytes.
  std::size_t cut = limit;
  for (int back = 0; back <= 3; ++back) {
    if (!isContinuation(cut)) return cut;
    if (cut == 0) break;
    --cut;
  }
  return limit;
}

std::string encode(const Message& message) { return encodeCapped(message, kNoCap); }

std::optional<std::string> encodeWithin(const Message& message, std::size_t limit) {
  std::string whole = encode(message);
  if (whole.size() <= limit) return whole;
  std::string shortest = encodeCapped(message, 0);
  if (shortest.size() > limit) return std::nullopt;
  // The size grows with the cap: search the largest cap that fits. A piece cut to `limit` bytes
  // (less at most three for a character) and the header are more than `limit`.
  std::size_t fits = 0;
  std::size_t tooLong = std::min(longestPiece(message), limit);
  while (tooLong - fits > 1) {
    const std::size_t middle = fits + (tooLong - fits) / 2;
    std::string candidate = encodeCapped(message, middle);
    if (candidate.size() <= limit) {
      fits = middle;
      shortest = std::move(candidate);
    } else {
      tooLong = middle;
    }
  }
  return shortest;
}

}  // namespace tamsel::platform::rfc5424

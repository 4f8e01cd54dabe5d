// RFC 5424 syslog messages: the header, one structured-data element and the text, as one datagram.
//
// Pure functions of their arguments: any thread; only std::bad_alloc escapes.
#ifndef TAMSEL_PLATFORM_RFC5424_H
#define TAMSEL_PLATFORM_RFC5424_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tamsel::platform::rfc5424 {

inline constexpr uint32_t kFacilityUser = 1;  // LOG_USER
inline constexpr uint32_t kSeverityNotice = 5;

// Wall-clock time, written in UTC with microseconds: 2024-01-02T03:04:05.000006Z.
struct Timestamp {
  int64_t seconds = 0;
  int32_t microseconds = 0;  // 0 to 999999; other values are clamped into that range
};

struct Header {
  uint32_t facility = kFacilityUser;  // 0 to 23; larger values are written as 23
  uint32_t severity = kSeverityNotice;  // 0 (emergency) to 7 (debug); larger values are written as 7
  std::optional<Timestamp> timestamp;  // none: "-"
  // Empty fields are written as "-". Bytes outside printable US-ASCII (a blank included) are
  // written as "_", and each field is cut to its length limit (255, 48, 128, 32 bytes).
  std::string_view hostname;
  std::string_view appName;
  std::string_view procId;
  std::string_view msgId;
};

using Param = std::pair<std::string, std::string>;

struct Message {
  Header header;
  // SD-ID of the one structured-data element; the element is left out (written "-") when the
  // SD-ID is not a valid SD-NAME or there is no valid parameter.
  std::string_view sdId;
  // In this order. A parameter whose name is not a valid SD-NAME is left out; values are escaped.
  std::span<const Param> params;
  // MSG, written as given (MSG-ANY: no byte-order mark); none leaves MSG out.
  std::optional<std::string_view> text;
};

// SD-NAME: 1 to 32 bytes of printable US-ASCII other than '=', ']' and '"'.
bool isSdName(std::string_view name) noexcept;

// Appends a PARAM-VALUE: a backslash before each '"', '\' and ']', every other byte unchanged.
void appendParamValue(std::string& out, std::string_view value);

// The largest cut of `text` at most `limit` bytes long that does not split a UTF-8 sequence.
// Where the bytes before `limit` are not UTF-8 (more than three continuation bytes in a row), the
// cut is at `limit`.
std::size_t characterBoundary(std::string_view text, std::size_t limit) noexcept;

// The whole message: HEADER SP STRUCTURED-DATA [SP MSG].
std::string encode(const Message& message);

// The message in at most `limit` bytes. When the whole message is longer, the longest pieces
// (parameter values and MSG) are cut at character boundaries to a common length, the largest
// that fits, and the shorter pieces are kept whole. None when even the header and the structure
// with empty pieces exceed `limit`.
std::optional<std::string> encodeWithin(const Message& message, std::size_t limit);

}  // namespace tamsel::platform::rfc5424

#endif

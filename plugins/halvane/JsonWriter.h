// A streaming JSON writer for the spool lines: appends to one string, no tree in between.
//
// Strings are written as valid UTF-8 whatever they hold: each byte that does not start a
// well-formed sequence becomes U+FFFD, so a caller's bad text never makes a line unreadable.
#ifndef HALVANE_JSONWRITER_H
#define HALVANE_JSONWRITER_H

#include <cstdint>
#include <string>
#include <string_view>

namespace halvane {

// Appends `text` as a quoted JSON string. Returns true when invalid UTF-8 was replaced.
bool appendJsonString(std::string& out, std::string_view text);

// A double as ProtoJSON writes it: a number in the shortest form that reads back exactly, or the
// quoted "NaN", "Infinity", "-Infinity".
void appendJsonDouble(std::string& out, double value);
// A float in its own shortest form (0.1f is written 0.1, not 0.100000001).
void appendJsonFloat(std::string& out, float value);

// 64-bit integers as ProtoJSON wants them: quoted decimal.
void appendQuotedInteger(std::string& out, int64_t value);
void appendQuotedUnsigned(std::string& out, uint64_t value);

}  // namespace halvane

#endif

// Reads the record lines the trace writes, in its two stream formats, exactly as they are written:
//   CSV   "HH:MM:SS.uuuuuu, LEVEL, [Module],"message"" (print), "..., LEVEL, module,"name=(type)value""
//         (variable), "..., CHECKPOINT, Module,"message"". The message is not escaped: it may hold
//         commas, quotes and newlines, so a line that does not begin like a record continues the
//         record before it.
//   JSON  "{ "tv_sec": S , "tv_nsec": N , "level": "L" , "module": "m" , ... "line": N }, " with
//         backslash, quote and control bytes escaped; other bytes (non-UTF-8 included) as they are.
// A text that is neither is a broken record, never an error. Nothing here reads outside its input.
#ifndef TAMSEL_TOOLS_LOG_LINEPARSER_H
#define TAMSEL_TOOLS_LOG_LINEPARSER_H

#include "TraceRecord.h"

#include <string_view>

namespace tamsel::log {

// The line (without its newline) begins a record of either format.
bool beginsRecord(std::string_view line) noexcept;

// Parses one record: its first line and any continuation lines, joined by their newlines, without
// the final newline. Fills `record` (kind kBroken when the text is no record); returns whether it
// parsed. `record.raw` is always the text.
bool parseRecord(std::string_view text, TraceRecord& record);

}  // namespace tamsel::log

#endif

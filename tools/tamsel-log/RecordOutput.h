// Writes records as a person or another program reads them:
//   columns  aligned time, level, module and message; continuation lines under the message;
//            colours by level when asked. Control bytes and bytes that are no UTF-8 are shown as
//            \xNN, so no record can move the cursor or change the terminal.
//   csv      RFC 4180 lines with a header: time,level,kind,module,message,file,line[,source];
//            the message's bytes as they are, quoted where needed.
//   json     one object per line, valid UTF-8 (bytes that are not become U+FFFD), for jq.
#ifndef TAMSEL_TOOLS_LOG_RECORDOUTPUT_H
#define TAMSEL_TOOLS_LOG_RECORDOUTPUT_H

#include "TraceRecord.h"

#include <cstdio>
#include <string>

namespace tamsel::log {

enum class OutputFormat { kColumns, kCsv, kJson };

struct OutputOptions {
  OutputFormat format = OutputFormat::kColumns;
  bool colour = false;
  bool showSource = false;  // several inputs: name each record's file
};

class RecordOutput {
 public:
  RecordOutput(FILE* out, OutputOptions options) : out_(out), options_(options) {}
  void write(const TraceRecord& record);
  // Writes what is buffered; true when every write succeeded.
  bool flush();

  // The text as the columns show it (exposed for the tests).
  static void appendDisplayText(std::string& out, std::string_view text);
  // A JSON string body of `text`, valid UTF-8.
  static void appendJsonString(std::string& out, std::string_view text);

 private:
  void columns(const TraceRecord& record);
  void csv(const TraceRecord& record);
  void json(const TraceRecord& record);

  FILE* out_;
  OutputOptions options_;
  std::string line_;
  bool wroteHeader_ = false;
  bool failed_ = false;
};

}  // namespace tamsel::log

#endif

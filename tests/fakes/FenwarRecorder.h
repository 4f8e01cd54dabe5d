// A recording Fenwar for test programs. Linking tamsel_fake_fenwar defines every Fenwar function
// in the test program, so the library's weak references resolve to them; each call is recorded
// with its arguments and answered as the switches say.
//
// Process-wide, like Fenwar itself; every member is safe to use from any thread at once.
#ifndef TAMSEL_TESTS_FAKES_FENWARRECORDER_H
#define TAMSEL_TESTS_FAKES_FENWARRECORDER_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::fakes {

// What the fake's functions answer.
struct FenwarAnswers {
  bool shouldLog = true;             // FenwarShouldLog
  bool shouldLogCheckpoints = true;  // FenwarShouldLogCheckpoints
  bool shouldLogCallMetric = true;   // FenwarShouldLogCallMetric
  bool operations = true;            // every operation (FenwarLog, FenwarAction, ...)
};

// One call. Fields a function does not have stay empty.
struct FenwarCall {
  std::string function;  // "FenwarLog", "FenwarShouldLog", ...
  const void* context = nullptr;
  // Texts as received; nullopt where Fenwar was handed null.
  std::optional<std::string> category;
  std::optional<std::string> source;
  std::optional<std::string> name;
  std::optional<std::string> format;
  // FenwarLog, FenwarNoteCheckpoint: the format applied to its arguments; nullopt when the format
  // is "%s" and its argument was null.
  std::optional<std::string> message;
  // Addresses of the texts received, in argument order (format excluded), so a test can tell the
  // caller's own buffers from copies.
  std::vector<const void*> textAddresses;
  std::optional<int32_t> intValue;    // AddCallMetric_Int's value, Action's number, BeginSession's flag
  std::optional<double> doubleValue;  // AddCallMetric_Double's value
  std::vector<void*> opaque;          // AddLogFile's four values, Action's two, a session's value
};

class FenwarRecorder {
 public:
  // Forgets every call and sets the answers.
  static void reset(FenwarAnswers answers = {});
  static void setAnswers(FenwarAnswers answers);
  static FenwarAnswers answers();

  // Every call so far, in order.
  static std::vector<FenwarCall> calls();
  // The calls of one function, in order.
  static std::vector<FenwarCall> callsOf(std::string_view function);
  // The names of the functions called, in order.
  static std::vector<std::string> functionsCalled();

  // Used by the fake's Fenwar functions.
  static void record(FenwarCall call);
};

}  // namespace tamsel::fakes

#endif

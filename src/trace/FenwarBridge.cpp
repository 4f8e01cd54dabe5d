#include <tamsel/trace/KxFenwar.h>

#include "trace/Fenwar.h"

#include <string>

namespace {

using Guard = bool (*)(const void* context);

// Fenwar gets its own copy of each present text, released once the call returns; an absent text
// stays absent rather than becoming an empty one.
class TextCopy {
 public:
  explicit TextCopy(const char* text) : present_(text != nullptr), copy_(present_ ? text : "") {}
  const char* get() const noexcept { return present_ ? copy_.c_str() : nullptr; }

 private:
  bool present_;
  std::string copy_;
};

// Fenwar's answer; an exception from a copy or from Fenwar itself counts as no.
template <typename Call>
bool answerOf(Call&& call) noexcept {
  try {
    return call();
  } catch (...) {
    return false;
  }
}

// The guard is asked first, with a null context; an absent guard or operation counts as no.
template <typename Call>
bool guarded(Guard guard, bool operationPresent, Call&& call) noexcept {
  if (guard == nullptr || !operationPresent) return false;
  return answerOf([&] { return guard(nullptr) && call(); });
}

// The message is only ever an argument of this format, so its percent signs reach Fenwar as text.
constexpr char kMessageFormat[] = "%s";

}  // namespace

extern "C" {

bool KxFenwarShouldLog(const void* context) {
  if (FenwarShouldLog == nullptr) return false;
  return answerOf([&] { return FenwarShouldLog(context); });
}

bool KxFenwarLog(const void* context, const char* category, const char* source, const char* message) {
  return guarded(FenwarShouldLog, FenwarLog != nullptr, [&] {
    const TextCopy categoryCopy(category), sourceCopy(source), messageCopy(message);
    return FenwarLog(context, categoryCopy.get(), sourceCopy.get(), kMessageFormat, messageCopy.get());
  });
}

bool KxFenwarNoteCheckpoint(const void* context, const char* category, const char* message) {
  return guarded(FenwarShouldLogCheckpoints, FenwarNoteCheckpoint != nullptr, [&] {
    const TextCopy categoryCopy(category), messageCopy(message);
    return FenwarNoteCheckpoint(context, categoryCopy.get(), kMessageFormat, messageCopy.get());
  });
}

bool KxFenwarAddCallMetric_Int(const void* context, const char* category, const char* name, int32_t value) {
  return guarded(FenwarShouldLogCallMetric, FenwarAddCallMetric_Int != nullptr, [&] {
    const TextCopy categoryCopy(category), nameCopy(name);
    return FenwarAddCallMetric_Int(context, categoryCopy.get(), nameCopy.get(), value);
  });
}

bool KxFenwarAddCallMetric_Double(const void* context, const char* category, const char* name, double value) {
  return guarded(FenwarShouldLogCallMetric, FenwarAddCallMetric_Double != nullptr, [&] {
    const TextCopy categoryCopy(category), nameCopy(name);
    return FenwarAddCallMetric_Double(context, categoryCopy.get(), nameCopy.get(), value);
  });
}

bool KxFenwarAddLogFile(void* first, void* second, void* third, void* fourth) {
  return guarded(FenwarShouldLog, FenwarAddLogFile != nullptr,
                 [&] { return FenwarAddLogFile(first, second, third, fourth); });
}

bool KxFenwarPerformSnapshot(void) { return false; }

bool KxFenwarAction(void* first, void* second, int32_t number) {
  return guarded(FenwarShouldLog, FenwarAction != nullptr, [&] { return FenwarAction(first, second, number); });
}

bool KxFenwarBegin(void* value, int8_t flag) {
  return guarded(FenwarShouldLog, FenwarBeginSession != nullptr,
                 [&] { return FenwarBeginSession(nullptr, value, static_cast<int32_t>(flag)); });
}

bool KxFenwarEnd(void* value) {
  return guarded(FenwarShouldLog, FenwarEndSession != nullptr, [&] { return FenwarEndSession(nullptr, value); });
}

}  // extern "C"

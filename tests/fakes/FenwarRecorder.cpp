#include "fakes/FenwarRecorder.h"

#define TAMSEL_FENWAR_DEFINITIONS
#include "trace/Fenwar.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <utility>

namespace tamsel::fakes {
namespace {

struct State {
  std::mutex mutex;
  FenwarAnswers answers;
  std::vector<FenwarCall> calls;
};

State& state() {
  static State* const instance = new State;  // never destroyed: calls may come while exiting
  return *instance;
}

std::optional<std::string> textOf(const char* text) {
  return text ? std::optional<std::string>(text) : std::nullopt;
}

__attribute__((format(printf, 1, 0))) std::optional<std::string> formatted(const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

FenwarCall callTo(const char* function, const void* context) {
  FenwarCall call;
  call.function = function;
  call.context = context;
  return call;
}

void addTexts(FenwarCall& call, std::initializer_list<const char*> texts) {
  for (const char* text : texts) call.textAddresses.push_back(text);
}

// The printf-style tail of FenwarLog and FenwarNoteCheckpoint. A "%s" format is read here rather
// than by vsnprintf, so that a null message is recorded as null and its address is kept.
__attribute__((format(printf, 2, 0))) void recordMessage(FenwarCall& call, const char* format, va_list args) {
  call.format = textOf(format);
  if (format == nullptr) return;
  if (std::strcmp(format, "%s") == 0) {
    const char* message = va_arg(args, const char*);
    call.textAddresses.push_back(message);
    call.message = textOf(message);
  } else {
    call.message = formatted(format, args);
  }
}

bool answerGuard(const char* function, const void* context, bool FenwarAnswers::*answer) {
  FenwarRecorder::record(callTo(function, context));
  return FenwarRecorder::answers().*answer;
}

bool answerOperation(FenwarCall call) {
  FenwarRecorder::record(std::move(call));
  return FenwarRecorder::answers().operations;
}

}  // namespace

void FenwarRecorder::reset(FenwarAnswers answers) {
  std::lock_guard lock(state().mutex);
  state().calls.clear();
  state().answers = answers;
}

void FenwarRecorder::setAnswers(FenwarAnswers answers) {
  std::lock_guard lock(state().mutex);
  state().answers = answers;
}

FenwarAnswers FenwarRecorder::answers() {
  std::lock_guard lock(state().mutex);
  return state().answers;
}

std::vector<FenwarCall> FenwarRecorder::calls() {
  std::lock_guard lock(state().mutex);
  return state().calls;
}

std::vector<FenwarCall> FenwarRecorder::callsOf(std::string_view function) {
  std::vector<FenwarCall> matching;
  for (auto& call : calls()) {
    if (call.function == function) matching.push_back(std::move(call));
  }
  return matching;
}

std::vector<std::string> FenwarRecorder::functionsCalled() {
  std::vector<std::string> names;
  for (const auto& call : calls()) names.push_back(call.function);
  return names;
}

void FenwarRecorder::record(FenwarCall call) {
  std::lock_guard lock(state().mutex);
  state().calls.push_back(std::move(call));
}

}  // namespace tamsel::fakes

using tamsel::fakes::FenwarAnswers;
using tamsel::fakes::FenwarCall;
using tamsel::fakes::textOf;

extern "C" {

bool FenwarShouldLog(const void* context) {
  return tamsel::fakes::answerGuard("FenwarShouldLog", context, &FenwarAnswers::shouldLog);
}

bool FenwarShouldLogCheckpoints(const void* context) {
  return tamsel::fakes::answerGuard("FenwarShouldLogCheckpoints", context, &FenwarAnswers::shouldLogCheckpoints);
}

bool FenwarShouldLogCallMetric(const void* context) {
  return tamsel::fakes::answerGuard("FenwarShouldLogCallMetric", context, &FenwarAnswers::shouldLogCallMetric);
}

bool FenwarLog(const void* context, const char* category, const char* source, const char* format, ...) {
  FenwarCall call = tamsel::fakes::callTo("FenwarLog", context);
  call.category = textOf(category);
  call.source = textOf(source);
  tamsel::fakes::addTexts(call, {category, source});
  va_list args;
  va_start(args, format);
  tamsel::fakes::recordMessage(call, format, args);
  va_end(args);
  return tamsel::fakes::answerOperation(std::move(call));
}

bool FenwarNoteCheckpoint(const void* context, const char* category, const char* format, ...) {
  FenwarCall call = tamsel::fakes::callTo("FenwarNoteCheckpoint", context);
  call.category = textOf(category);
  tamsel::fakes::addTexts(call, {category});
  va_list args;
  va_start(args, format);
  tamsel::fakes::recordMessage(call, format, args);
  va_end(args);
  return tamsel::fakes::answerOperation(std::move(call));
}

bool FenwarAddCallMetric_Int(const void* context, const char* category, const char* name, int32_t value) {
  FenwarCall call = tamsel::fakes::callTo("FenwarAddCallMetric_Int", context);
  call.category = textOf(category);
  call.name = textOf(name);
  tamsel::fakes::addTexts(call, {category, name});
  call.intValue = value;
  return tamsel::fakes::answerOperation(std::move(call));
}

bool FenwarAddCallMetric_Double(const void* context, const char* category, const char* name, double value) {
  FenwarCall call = tamsel::fakes::callTo("FenwarAddCallMetric_Double", context);
  call.category = textOf(category);
  call.name = textOf(name);
  tamsel::fakes::addTexts(call, {category, name});
  call.doubleValue = value;
  return tamsel::fakes::answerOperation(std::move(call));
}

bool FenwarAddLogFile(void* first, void* second, void* third, void* fourth) {
  FenwarCall call = tamsel::fakes::callTo("FenwarAddLogFile", nullptr);
  call.opaque = {first, second, third, fourth};
  return tamsel::fakes::answerOperation(std::move(call));
}

bool FenwarAction(void* first, void* second, int32_t number) {
  FenwarCall call = tamsel::fakes::callTo("FenwarAction", nullptr);
  call.opaque = {first, second};
  call.intValue = number;
  return tamsel::fakes::answerOperation(std::move(call));
}

bool FenwarBeginSession(const void* context, void* value, int32_t flag) {
  FenwarCall call = tamsel::fakes::callTo("FenwarBeginSession", context);
  call.opaque = {value};
  call.intValue = flag;
  return tamsel::fakes::answerOperation(std::move(call));
}

bool FenwarEndSession(const void* context, void* value) {
  FenwarCall call = tamsel::fakes::callTo("FenwarEndSession", context);
  call.opaque = {value};
  return tamsel::fakes::answerOperation(std::move(call));
}

}  // extern "C"

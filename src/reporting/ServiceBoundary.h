// The boundary between the library and the reporting-service plugin: an exception that escapes
// an operation of the plugin is caught here, traced and taken as a refusal, so that nothing
// unwinds into the library's queues or its clients.
#ifndef TAMSEL_REPORTING_SERVICEBOUNDARY_H
#define TAMSEL_REPORTING_SERVICEBOUNDARY_H

#include <exception>
#include <utility>

namespace tamsel::reporting {

// Traces that the plugin's `operation` threw (what() of a std::exception, else none).
void traceServiceThrew(const char* operation, const std::exception* thrown) noexcept;

// Gives call()'s result, or `refusal` when it throws.
template <class R, class Call>
R callService(const char* operation, R refusal, Call&& call) noexcept {
  try {
    return std::forward<Call>(call)();
  } catch (const std::exception& thrown) {
    traceServiceThrew(operation, &thrown);
  } catch (...) {
    traceServiceThrew(operation, nullptr);
  }
  return refusal;
}

// For operations without a result: true when call() returned, false when it threw.
template <class Call>
bool callServiceVoid(const char* operation, Call&& call) noexcept {
  return callService(operation, false, [&] {
    std::forward<Call>(call)();
    return true;
  });
}

}  // namespace tamsel::reporting

#endif

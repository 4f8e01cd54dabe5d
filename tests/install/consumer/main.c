/* A C client of the installed library: the trace header compiles as C. */
#include <tamsel/trace/QzTrace.h>

int main(void) {
  QzTraceSetStandardLogStream(stdout);
  QZTRACE(kQzTraceLevelError, "Consumer", "installed library works: %d", 42);
  QzTraceFlush();
  return 0;
}

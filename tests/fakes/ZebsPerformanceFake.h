/* What the fake ZebsPerformance frameworks record. A test reaches the recording with dlsym on
 * the framework's handle ("ZebsPerformanceFakeRecording"), since the framework is only ever
 * opened at run time. */
#ifndef TAMSEL_TESTS_FAKES_ZEBSPERFORMANCEFAKE_H
#define TAMSEL_TESTS_FAKES_ZEBSPERFORMANCEFAKE_H

#include <stdint.h>

typedef struct ZebsPerformanceFakeRecord {
  int32_t result; /* what both metric functions give back; set by the test */
  int wexaCalls;
  void *wexaMetric;
  int vantleCalls;
  int32_t vantleA;
  void *vantleB;
  int32_t vantleC;
  int8_t vantleD;
  void *vantleE;
} ZebsPerformanceFakeRecord;

typedef ZebsPerformanceFakeRecord *(*ZebsPerformanceFakeRecordingFunction)(void);

#endif

/* The two functions of the game-services performance framework the metric entry points call,
 * as the library declares them. Compiles as C and as C++. */
#ifndef TAMSEL_LINKING_ZEBSPERFORMANCESYMBOLS_H
#define TAMSEL_LINKING_ZEBSPERFORMANCESYMBOLS_H

#include <stdint.h>

/* The framework's ZebsSubmitWexaMetricsFromTessd. */
typedef int32_t (*ZebsSubmitWexaMetricsFunction)(void *metric);
/* The framework's ZebsVantleSubmitMetric. */
typedef int32_t (*ZebsVantleSubmitMetricFunction)(int32_t a, void *b, int32_t c, int8_t d, void *e);

#endif

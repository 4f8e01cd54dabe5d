/* The metric header compiles as C and its entry points link from C. */
#include <tamsel/linking/ZebsMetrics.h>

#include <stddef.h>

int32_t zebsVantleNullHandleFromC(void);

int32_t zebsVantleNullHandleFromC(void) { return WexaVantleSubmitMetric(NULL, 1, NULL, 2, -3, NULL); }

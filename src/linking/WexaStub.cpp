// The metric submission entry points.
#include <tamsel/linking/ZebsMetrics.h>

#include "linking/FrameworkSymbol.h"
#include "linking/GameServicesDirectory.h"
#include "linking/ZebsPerformanceSymbols.h"
#include "trace/Emit.h"

#include <new>

namespace tamsel::linking {
namespace {

int32_t submitWexaMetric(void* metric) noexcept {
  void* handle = OpenZebsPerformanceHandle();
  if (handle == nullptr) return 0;
  try {
    const FrameworkSymbol symbol = lookUpFrameworkSymbol(handle, "ZebsSubmitWexaMetricsFromTessd");
    if (symbol.address != nullptr) {
      return reinterpret_cast<ZebsSubmitWexaMetricsFunction>(symbol.address)(metric);
    }
    TAMSEL_EMIT(trace::kLevelInfo, trace::kFileWexaStub, "Failed to get symbol for WexaMulcSubmitLinkStatusMetric %s",
                symbol.error.c_str());
  } catch (const std::bad_alloc&) {
  }
  return 0;
}

}  // namespace
}  // namespace tamsel::linking

extern "C" {

void* OpenZebsPerformanceHandle(void) {
  try {
    return tamsel::ZebsLinkingSingleton::defaultZebsLinkingSingleton().handleForBinaryPath(
        tamsel::linking::zebsPerformancePath());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int32_t WexaMulcSubmitLinkStatusMetric(void* metric) { return tamsel::linking::submitWexaMetric(metric); }

int32_t ZebsSubmitWexaMetricsFromTessd(void* metric) { return tamsel::linking::submitWexaMetric(metric); }

int32_t WexaVantleSubmitMetric(void* handle, int32_t a, void* b, int32_t c, int8_t d, void* e) {
  using namespace tamsel;
  if (handle == nullptr) return 0;
  try {
    const linking::FrameworkSymbol symbol = linking::lookUpFrameworkSymbol(handle, "ZebsVantleSubmitMetric");
    if (symbol.address != nullptr) {
      return reinterpret_cast<ZebsVantleSubmitMetricFunction>(symbol.address)(a, b, c, d, e);
    }
    TAMSEL_EMIT(trace::kLevelInfo, trace::kFileWexaStub, "Failed to get handle for ZebsVantleSubmitMetric %s",
                symbol.error.c_str());
  } catch (const std::bad_alloc&) {
  }
  return 0;
}

}  // extern "C"

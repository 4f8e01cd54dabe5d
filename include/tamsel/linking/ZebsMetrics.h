/* Metric submission to the game-services performance framework (ZebsPerformance), which is
 * opened on demand and never linked against. Compiles as C and as C++.
 *
 * The framework is opened once per process, from the game-services framework directory fixed
 * when the library is built, at "<directory>/Frameworks/ZebsPerformance.framework/ZebsPerformance";
 * its handle is cached for the rest of the process and never closed. While the framework cannot
 * be opened, every call tries again and traces the failure (ERROR). Every entry point may be
 * called from any thread; the metric functions run on the caller's thread. Nothing is retried
 * within a call and nothing is reported to the caller beyond the result.
 */
#ifndef TAMSEL_LINKING_ZEBSMETRICS_H
#define TAMSEL_LINKING_ZEBSMETRICS_H

#include <tamsel/common/Export.h>

#include <stdint.h>

TAMSEL_EXTERN_C_BEGIN

/* The framework's handle, or NULL when it cannot be opened (the loader's error is traced). The
 * first successful call opens it under a process-wide lock, so concurrent first calls open it
 * once; later calls answer from the cache, trace nothing and cost a lock and a lookup. */
TAMSEL_EXPORT void *OpenZebsPerformanceHandle(void);

/* Hands the metric to the framework's ZebsSubmitWexaMetricsFromTessd and gives its result. 0 when
 * the framework cannot be opened, or (traced at INFO) when it lacks the function. The metric is
 * passed through untouched; what it must point to is the framework's affair. */
TAMSEL_EXPORT int32_t WexaMulcSubmitLinkStatusMetric(void *metric);
/* The same as WexaMulcSubmitLinkStatusMetric. */
TAMSEL_EXPORT int32_t ZebsSubmitWexaMetricsFromTessd(void *metric);

/* Looks ZebsVantleSubmitMetric up in `handle` and calls it with the five arguments (the handle is
 * not passed on), giving its result. A NULL handle gives 0 and traces nothing; a handle without
 * the function gives 0 (traced at INFO). The handle must be NULL or a live handle from the
 * dynamic loader, normally OpenZebsPerformanceHandle's; the cache is not consulted. */
TAMSEL_EXPORT int32_t WexaVantleSubmitMetric(void *handle, int32_t a, void *b, int32_t c, int8_t d,
                                             void *e);

TAMSEL_EXTERN_C_END

#ifdef __cplusplus

#include <string>

namespace tamsel {

/* One cached library handle. Not synchronised: the cache reads and writes it under its lock. */
class TAMSEL_EXPORT ZebsDLHandleWrapper {
 public:
  explicit ZebsDLHandleWrapper(void *dlHandle) noexcept : dlHandle_(dlHandle) {}
  void *dlHandle() const noexcept { return dlHandle_; }
  void setDlHandle(void *dlHandle) noexcept { dlHandle_ = dlHandle; }

 private:
  void *dlHandle_ = nullptr;
};

/* The process-wide cache of library handles, by path. Only the first successful open is kept:
 * the one path ever requested is the framework's, and any other path is opened (and traced) again
 * at every request. Handles are never closed. */
class TAMSEL_EXPORT ZebsLinkingSingleton {
 public:
  /* The shared cache, made at the first call and never destroyed. Any thread. */
  static ZebsLinkingSingleton &defaultZebsLinkingSingleton() noexcept;

  /* The cached handle for the path, or else the result of opening it now (lazy binding): every
   * open traces its attempt and, when it fails, the loader's error (both ERROR); the first
   * successful open is cached, later ones are not. Any thread: the whole lookup runs under the
   * cache's lock, so a path is never opened twice at once; a library's initialisers may call
   * back in. */
  void *handleForBinaryPath(const std::string &path) noexcept;

  ZebsLinkingSingleton(const ZebsLinkingSingleton &) = delete;
  ZebsLinkingSingleton &operator=(const ZebsLinkingSingleton &) = delete;

 private:
  struct State;
  explicit ZebsLinkingSingleton(State &state) noexcept : state_(state) {}
  State &state_;
};

}  // namespace tamsel

#endif

#endif

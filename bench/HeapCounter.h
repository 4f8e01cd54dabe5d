// Live heap bytes of every operator new in a benchmark program, the library's included: a program
// that links HeapCounter.cpp replaces the global operator new and delete with counting ones.
#ifndef TAMSEL_BENCH_HEAPCOUNTER_H
#define TAMSEL_BENCH_HEAPCOUNTER_H

#include <cstdint>

namespace tamsel::bench {

int64_t heapInUse() noexcept;

}  // namespace tamsel::bench

#endif

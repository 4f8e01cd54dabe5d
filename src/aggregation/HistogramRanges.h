// The bucket tables of the fifteen histogram types. Each table is an ascending list of inclusive
// upper bucket bounds; tables with equal bounds are still distinct arrays, because histograms
// merge only when they share a table.
#ifndef TAMSEL_AGGREGATION_HISTOGRAMRANGES_H
#define TAMSEL_AGGREGATION_HISTOGRAMRANGES_H

#include <tamsel/aggregation/KxHistogram.h>

#include <cstdint>
#include <span>

namespace tamsel::aggregation {

// The table of a type, empty (null data) for a type outside 0 to 14.
std::span<const uint32_t> rangesForType(KxHistogramType type) noexcept;

}  // namespace tamsel::aggregation

#endif

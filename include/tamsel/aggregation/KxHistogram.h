// Fixed-bucket histograms of unsigned 32-bit samples, one bucket table per histogram type.
//
// Thread safety: a histogram has no lock. Its owner serialises every access (the aggregator does
// all of it on its state queue). The static members may be called from any thread.
// Nothing here throws; nothing is traced.
#ifndef TAMSEL_AGGREGATION_KXHISTOGRAM_H
#define TAMSEL_AGGREGATION_KXHISTOGRAM_H

#include <tamsel/common/Export.h>
#include <tamsel/common/PropertyValue.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel {

// 0 to 14; each type has its own bucket table, even where two tables hold the same bounds.
// Any other value is a type without a table.
using KxHistogramType = int32_t;

inline constexpr KxHistogramType kKxHistogramTypeCount = 15;

class TAMSEL_EXPORT KxHistogram {
 public:
  // A histogram of the type with every counter 0. When bucketValues is given and splits at ","
  // into exactly bucketCount pieces (empty pieces count), counter i is loaded from piece i: its
  // leading decimal integer after optional white space and an optional sign, taken modulo 2^32,
  // 0 when there is none. Any other text is ignored. A type outside 0 to 14 gives a histogram
  // without buckets. Cost: one allocation and a pass over the text. Null only when memory is
  // exhausted.
  static std::shared_ptr<KxHistogram> initWithType_bucketValues(
      KxHistogramType type, std::optional<std::string_view> bucketValues = std::nullopt) noexcept;

  // The same as addValue_withIncrement(value, 1).
  void addValue(uint32_t value) noexcept;
  // Adds increment (wrapping) to the bucket whose upper bound is the first bound at or above the
  // value; values above the last bound but one go to the last bucket. A linear scan over at most
  // 37 bounds, no allocation. A histogram without buckets ignores it.
  void addValue_withIncrement(uint32_t value, uint32_t increment) noexcept;

  // The counter at index, or 0 past the last bucket.
  uint32_t bucketValueAtIndex(uint32_t index) const noexcept;

  // Adds other's counters to this one's and gives true when both use the same bucket table
  // (identity, not equal bounds: a TBR and an RBR histogram do not merge). Otherwise, or when
  // other is null, gives false and changes nothing. Two histograms without a table merge
  // trivially. Merging a histogram into itself doubles it.
  bool merge(const std::shared_ptr<KxHistogram>& other) noexcept;

  // bucketCount unsigned 32-bit values, the counters in bucket order; empty without buckets or
  // when memory is exhausted.
  PropertyArray array() const noexcept;

  // The counters in bucket order joined by ",", a counter of 0 written as nothing:
  // 5, 0, 0, 2 gives "5,,,2". Empty without buckets (or when memory is exhausted).
  // initWithType_bucketValues reads it back exactly.
  std::string description() const noexcept;

  // Sets every counter to 0.
  void reset() noexcept;

  // The type's bucket table (shared, static) or null without one.
  const uint32_t* ranges() const noexcept { return ranges_; }
  uint32_t bucketCount() const noexcept { return bucketCount_; }

  // The type's bucket table, or null for a type outside 0 to 14; writes its bucket count (0
  // without a table) to *count when count is not null.
  static const uint32_t* bucketWithType_count(KxHistogramType type, uint32_t* count) noexcept;

  // Every bound of the type's table, the last included, joined by ","; empty without a table.
  static std::string rangesDescription(KxHistogramType type) noexcept;

  // Only initWithType_bucketValues can make the key, so every histogram comes from it.
  class ConstructionKey {
    friend class KxHistogram;
    ConstructionKey() = default;
  };
  KxHistogram(ConstructionKey, KxHistogramType type);

 private:
  void loadBucketValues(std::string_view text);

  std::vector<uint32_t> buckets_;
  const uint32_t* ranges_ = nullptr;
  uint32_t bucketCount_ = 0;
};

}  // namespace tamsel

#endif

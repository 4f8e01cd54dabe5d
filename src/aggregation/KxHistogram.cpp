#include <tamsel/aggregation/KxHistogram.h>

#include "aggregation/DecimalText.h"
#include "aggregation/HistogramRanges.h"

#include <algorithm>
#include <charconv>
#include <new>

namespace tamsel {

KxHistogram::KxHistogram(ConstructionKey, KxHistogramType type) {
  const uint32_t* table = bucketWithType_count(type, &bucketCount_);
  ranges_ = table;
  buckets_.assign(bucketCount_, 0u);
}

std::shared_ptr<KxHistogram> KxHistogram::initWithType_bucketValues(
    KxHistogramType type, std::optional<std::string_view> bucketValues) noexcept {
  try {
    auto histogram = std::make_shared<KxHistogram>(ConstructionKey{}, type);
    if (bucketValues) histogram->loadBucketValues(*bucketValues);
    return histogram;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void KxHistogram::loadBucketValues(std::string_view text) {
  if (bucketCount_ == 0) return;
  // The piece count is the comma count plus one; a text of any other shape is ignored whole.
  const auto commas = static_cast<std::size_t>(std::count(text.begin(), text.end(), ','));
  if (commas + 1 != bucketCount_) return;
  std::size_t index = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(',', start);
    const std::string_view piece =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    buckets_[index++] = aggregation::leadingDecimalInteger(piece);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

void KxHistogram::addValue(uint32_t value) noexcept { addValue_withIncrement(value, 1); }

void KxHistogram::addValue_withIncrement(uint32_t value, uint32_t increment) noexcept {
  if (bucketCount_ == 0) return;
  // ranges_[i] is the inclusive upper bound of bucket i; the last bound is never consulted.
  uint32_t i = 0;
  while (i < bucketCount_ - 1 && ranges_[i] < value) ++i;
  buckets_[i] += increment;
}

uint32_t KxHistogram::bucketValueAtIndex(uint32_t index) const noexcept {
  return index < bucketCount_ ? buckets_[index] : 0u;
}

bool KxHistogram::merge(const std::shared_ptr<KxHistogram>& other) noexcept {
  if (!other || other->ranges_ != ranges_) return false;
  for (uint32_t i = 0; i < bucketCount_; ++i) buckets_[i] += other->bucketValueAtIndex(i);
  return true;
}

PropertyArray KxHistogram::array() const noexcept {
  try {
    PropertyArray values;
    values.reserve(bucketCount_);
    for (const uint32_t count : buckets_) values.push_back(PropertyValue::u32(count));
    return values;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

namespace {

void appendDecimal(std::string& out, uint32_t value) {
  char digits[10];
  const auto result = std::to_chars(std::begin(digits), std::end(digits), value);
  out.append(digits, result.ptr);
}

// Fields joined by ",", written by writeField; a field that writes nothing stays empty.
template <class Values, class WriteField>
std::string joinFields(const Values& values, WriteField writeField) noexcept {
  try {
    std::string text;
    bool first = true;
    for (const uint32_t value : values) {
      if (!first) text.push_back(',');
      first = false;
      writeField(text, value);
    }
    return text;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace

std::string KxHistogram::description() const noexcept {
  return joinFields(buckets_, [](std::string& out, uint32_t count) {
    if (count != 0) appendDecimal(out, count);
  });
}

void KxHistogram::reset() noexcept { std::fill(buckets_.begin(), buckets_.end(), 0u); }

const uint32_t* KxHistogram::bucketWithType_count(KxHistogramType type, uint32_t* count) noexcept {
  const std::span<const uint32_t> table = aggregation::rangesForType(type);
  if (count) *count = static_cast<uint32_t>(table.size());
  return table.data();
}

std::string KxHistogram::rangesDescription(KxHistogramType type) noexcept {
  return joinFields(aggregation::rangesForType(type), appendDecimal);
}

}  // namespace tamsel

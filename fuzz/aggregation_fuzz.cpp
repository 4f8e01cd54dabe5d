// Feeds arbitrary texts to the histogram reader and arbitrary report dictionaries to
// CallSegment::initWithDictionary, then reports and merges what was rebuilt.
//
// Input: the first byte selects the reader. Histogram: the next byte is the type (a few values
// outside 0 to 14 included), the rest the text. Report: a sequence of entries, each a key byte
// (a report key, or an arbitrary short key), a kind byte and the value's bytes.
#include <tamsel/aggregation/CallSegment.h>
#include <tamsel/aggregation/KxHistogram.h>
#include <tamsel/common/PropertyValue.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tamsel::CallSegment;
using tamsel::KxHistogram;
using tamsel::PropertyDictionary;
using tamsel::PropertyValue;
using tamsel::PropertyValueRef;

constexpr std::array<const char*, 39> kReportKeys = {
    "CONFIG", "PREVCONFIG", "MODE",  "DEVROLE", "TT",    "DRTN",  "PLR",       "RTT",
    "TBR",    "RBR",        "SBR",   "JBQS",    "JBT",   "LAT",   "VJ",        "FR",
    "AE",     "VQS",        "PCON",  "VRES",    "VEBR",  "TVSP",  "MVSI",      "TASP",
    "MASI",   "TNRPP",      "MNRPI", "BBQTL",   "BBRTL", "AFP",   "VFP",       "SPCONTLEN",
    "SPCONMAXLEN", "SPCONFQ", "SPCONP", "SATXBR", "SARBR", "SASBR", "SAEAP"};

class Input {
 public:
  Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return offset_ >= size_; }
  uint8_t byte() { return empty() ? 0 : data_[offset_++]; }
  template <class T>
  T number() {
    T value{};
    const std::size_t n = std::min(sizeof(T), size_ - std::min(offset_, size_));
    std::memcpy(&value, data_ + offset_, n);
    offset_ += n;
    return value;
  }
  std::string text(std::size_t maxLength) {
    const std::size_t n = std::min<std::size_t>(byte() % (maxLength + 1), size_ - std::min(offset_, size_));
    std::string value(reinterpret_cast<const char*>(data_ + offset_), n);
    offset_ += n;
    return value;
  }
  std::string rest() {
    if (empty()) return {};
    std::string value(reinterpret_cast<const char*>(data_ + offset_), size_ - offset_);
    offset_ = size_;
    return value;
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

// A text that often has the right piece count for some histogram.
std::string histogramLikeText(Input& in) {
  std::string text;
  const int pieces = in.byte() % 40;
  for (int i = 0; i < pieces; ++i) {
    if (i) text += ',';
    text += in.text(12);
  }
  return text;
}

PropertyValueRef value(Input& in) {
  switch (in.byte() % 10) {
    case 0: return PropertyValue::u8(in.number<uint8_t>());
    case 1: return PropertyValue::u16(in.number<uint16_t>());
    case 2: return PropertyValue::u32(in.number<uint32_t>());
    case 3: return PropertyValue::i32(in.number<int32_t>());
    case 4: return PropertyValue::i64(in.number<int64_t>());
    case 5: return PropertyValue::boolean((in.byte() & 1) != 0);
    case 6: return PropertyValue::f32(in.number<float>());
    case 7: return PropertyValue::f64(in.number<double>());
    case 8: return PropertyValue::string(histogramLikeText(in));
    default: return PropertyValue::array({PropertyValue::string(in.text(8))});
  }
}

void checkHistogramText(Input& in) {
  const auto type = static_cast<tamsel::KxHistogramType>(static_cast<int8_t>(in.byte()) % 18);
  const std::string text = in.rest();
  auto histogram = KxHistogram::initWithType_bucketValues(type, text);
  if (!histogram) return;
  // The text form reads back to the same counters.
  auto again = KxHistogram::initWithType_bucketValues(type, histogram->description());
  for (uint32_t i = 0; i <= histogram->bucketCount(); ++i) {
    if (again->bucketValueAtIndex(i) != histogram->bucketValueAtIndex(i)) std::abort();
  }
  histogram->addValue(static_cast<uint32_t>(text.size()));
  (void)histogram->array();
  (void)histogram->merge(again);
}

void checkReport(Input& in) {
  std::vector<PropertyDictionary::Entry> entries;
  while (!in.empty() && entries.size() < 64) {
    const uint8_t keyByte = in.byte();
    std::string key = keyByte < 200 ? kReportKeys[keyByte % kReportKeys.size()] : in.text(6);
    entries.emplace_back(std::move(key), value(in));
  }
  const auto report = PropertyDictionary::make(std::move(entries));
  auto segment = CallSegment::initWithDictionary(report);
  if (!segment) return;
  if (auto rebuiltReport = segment->segmentReport()) {
    if (rebuiltReport->size() != 39) std::abort();
    auto again = CallSegment::initWithDictionary(rebuiltReport);
    if (!again) std::abort();
    segment->merge(again);
  }
  segment->merge(segment);
  (void)segment->segmentReport();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Input in(data, size);
  if ((in.byte() & 1) != 0) {
    checkHistogramText(in);
  } else {
    checkReport(in);
  }
  return 0;
}

// The segment report and the rebuilding of a segment from one.
#include <tamsel/aggregation/CallSegment.h>

#include "aggregation/ReportValues.h"
#include "aggregation/SegmentHistogramFields.h"
#include "aggregation/WrappingCount.h"
#include "common/Truncation.h"

#include <new>
#include <vector>

namespace tamsel {

using aggregation::reportInteger;
using aggregation::reportNumber;
using aggregation::reportText;
using aggregation::shareOf;

PropertyDictionaryRef CallSegment::segmentReport() const noexcept {
  if (duration_ < 2) return nullptr;
  try {
    return buildReport();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

PropertyDictionaryRef CallSegment::buildReport() const {
  const uint32_t period = RTPeriod();
  const double adjusted = adjustedDuration_;
  const bool anyUsed = adjustedDuration_ != 0;
  const double stallBase = period * static_cast<uint32_t>(adjustedDuration_);

  std::vector<PropertyDictionary::Entry> entries;
  entries.reserve(39);
  const auto text = [&](const char* key, std::string value) {
    entries.emplace_back(key, PropertyValue::string(std::move(value)));
  };
  const auto integer = [&](const char* key, uint32_t value) {
    entries.emplace_back(key, PropertyValue::u32(value));
  };
  const auto computed = [&](const char* key, double value) {
    entries.emplace_back(key, reportNumber(value));
  };

  text("CONFIG", segmentName_);
  text("PREVCONFIG", previousSegmentName_.value_or(std::string()));
  integer("MODE", callMode_);
  integer("DEVROLE", callDeviceRole_);
  integer("TT", callTransportType_);
  integer("DRTN", static_cast<uint32_t>(duration_) * period);
  const HistogramField* fields = histogramFields();
  for (std::size_t i = 0; i < kHistogramCount; ++i) {
    text(fields[i].key, (this->*fields[i].member)->description());
  }
  computed("TVSP", shareOf(totalVideoStallTime_, stallBase, 10000, anyUsed));
  computed("MVSI", maxVideoStallInterval_ * 100);
  computed("TASP", shareOf(totalAudioStallTime_, stallBase, 10000, anyUsed));
  computed("MASI", maxAudioStallInterval_ * 100);
  computed("TNRPP", shareOf(totalNoRemotePacketsTime_, stallBase, 10000, anyUsed));
  computed("MNRPI", maxNoRemotePacketsInterval_ * 100);
  computed("BBQTL", shareOf(BBQueueTooLargeCount_, stallBase, 10000, anyUsed));
  computed("BBRTL", shareOf(BBRateTooLowCount_, stallBase, 10000, anyUsed));
  computed("AFP", shareOf(static_cast<double>(audioFlushPacketCount_),
                          static_cast<double>(audioSentPacketCount_), 10000,
                          audioSentPacketCount_ != 0));
  computed("VFP", shareOf(static_cast<double>(videoFlushPacketCount_),
                          static_cast<double>(videoSentPacketCount_), 10000,
                          videoSentPacketCount_ != 0));
  computed("SPCONTLEN", period * poorConnectionTotalLength_);
  computed("SPCONMAXLEN", period * poorConnectionMaxLength_);
  integer("SPCONFQ", poorConnectionFrequency_);
  computed("SPCONP", shareOf(poorConnectionTotalLength_, adjusted, 10000, anyUsed));
  computed("SATXBR", shareOf(averageTargetBitrate_, adjusted, 1000, anyUsed));
  computed("SARBR", shareOf(averageReceiveBitrate_, adjusted, 1000, anyUsed));
  computed("SASBR", shareOf(averageSendBitrate_, adjusted, 1000, anyUsed));
  computed("SAEAP", shareOf(averageAudioErasuresRate_, adjusted, 1, anyUsed));
  return PropertyDictionary::make(std::move(entries));
}

std::shared_ptr<CallSegment> CallSegment::initWithDictionary(
    const PropertyDictionaryRef& report) noexcept {
  if (!report) return nullptr;
  const std::optional<std::string_view> config = reportText(*report, "CONFIG");
  if (!config) return nullptr;
  try {
    std::optional<std::string> previous;
    if (const auto text = reportText(*report, "PREVCONFIG")) previous.emplace(*text);
    auto segment =
        make(std::string(*config), std::move(previous),
             static_cast<uint32_t>(reportInteger(*report, "MODE")),
             static_cast<uint32_t>(reportInteger(*report, "DEVROLE")),
             static_cast<uint32_t>(reportInteger(*report, "TT")));
    segment->loadReport(*report);
    return segment;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void CallSegment::loadReport(const PropertyDictionary& report) {
  const HistogramField* fields = histogramFields();
  for (std::size_t i = 0; i < kHistogramCount; ++i) {
    auto histogram =
        KxHistogram::initWithType_bucketValues(fields[i].type, reportText(report, fields[i].key));
    if (!histogram) throw std::bad_alloc();
    this->*fields[i].member = std::move(histogram);
  }

  const auto entry = [&](const char* key) -> double { return reportInteger(report, key); };
  const double period = RTPeriod();
  duration_ = static_cast<int32_t>(truncatedLow32(entry("DRTN") / period));
  adjustedDuration_ = duration_ != 0 ? aggregation::wrappingAdd(duration_, -1) : 0;
  const double adjusted = adjustedDuration_;
  // A share in 1/10000 of the used time back to a time (or a count) over the used ticks.
  const auto overUsedTime = [&](const char* key) { return adjusted * (entry(key) / 10000) * period; };

  totalVideoStallTime_ = overUsedTime("TVSP");
  maxVideoStallInterval_ = entry("MVSI") / 100;
  totalAudioStallTime_ = overUsedTime("TASP");
  maxAudioStallInterval_ = entry("MASI") / 100;
  maxNoRemotePacketsInterval_ = entry("MNRPI") / 100;
  totalNoRemotePacketsTime_ = overUsedTime("TNRPP");
  BBQueueTooLargeCount_ = truncatedLow32(overUsedTime("BBQTL"));
  BBRateTooLowCount_ = truncatedLow32(overUsedTime("BBRTL"));
  // 10000 packets sent per used tick, so the flushed count carries the reported flush share.
  const uint64_t sentPerSegment = static_cast<uint64_t>(int64_t{adjustedDuration_} * 10000);
  audioSentPacketCount_ = sentPerSegment;
  audioFlushPacketCount_ = truncatedLow64(adjusted * entry("AFP"));
  videoSentPacketCount_ = sentPerSegment;
  videoFlushPacketCount_ = truncatedLow64(adjusted * entry("VFP"));
}

}  // namespace tamsel

/*
 * Keeps one record read ahead for each stream and hands out the earliest of them, refilling only
 * the stream that supplied the previous one.
 */
#include "RecordMerger.h"

#include <utility>

namespace tamsel::log {
namespace {

int64_t keyOf(const TraceRecord& record) {
  return record.epochSeconds ? *record.epochSeconds * 1000000 + record.epochMicroseconds
                             : record.clock.microsecondsOfDay();
}

}  // namespace

void RecordMerger::add(std::unique_ptr<RecordStream> stream) {
  auto input = std::make_unique<Input>();
  input->stream = std::move(stream);
  advance(*input);
  inputs_.push_back(std::move(input));
}

const TraceRecord* RecordMerger::next() {
  // The record handed out last is replaced only now, so the caller's pointer and the views in it
  // hold until this call.
  if (current_ != nullptr) advance(*current_);
  current_ = nullptr;
  for (const std::unique_ptr<Input>& input : inputs_) {
    // The strict comparison leaves equal times to the stream added first.
    if (input->live && (current_ == nullptr || earlier(*input, *current_))) current_ = input.get();
  }
  return current_ != nullptr ? &current_->head : nullptr;
}

void RecordMerger::advance(Input& input) {
  input.live = input.stream->next(input.head);
  if (input.live && input.head.kind != RecordKind::kBroken) input.key = keyOf(input.head);
}

bool RecordMerger::earlier(const Input& a, const Input& b) {
  if (a.head.epochSeconds.has_value() == b.head.epochSeconds.has_value()) return a.key < b.key;
  return a.head.clock.microsecondsOfDay() < b.head.clock.microsecondsOfDay();
}

}  // namespace tamsel::log

#include "common/PrintfPlan.h"

#include "common/PrintfFormatter.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>

namespace tamsel {
namespace {

bool isDecimal(char conversion) noexcept { return conversion == 'd' || conversion == 'i' || conversion == 'u'; }

PrintfStepKind stepKindOf(const PrintfSpec& spec, bool formattedHere) noexcept {
  const PrintfConversion& c = spec.conversion;
  const bool bare = c.flags == 0 && c.width.kind == PrintfAmount::Kind::kAbsent &&
                    c.precision.kind == PrintfAmount::Kind::kAbsent;
  if (!formattedHere || !bare) return PrintfStepKind::kConversion;
  if (isDecimal(c.conversion) && c.length != PrintfLength::kHH && c.length != PrintfLength::kH) {
    const bool narrow = spec.kind == PrintfArgumentKind::kInt || spec.kind == PrintfArgumentKind::kUnsignedInt;
    return narrow ? PrintfStepKind::kPlainDecimal32 : PrintfStepKind::kPlainDecimal64;
  }
  if (c.conversion == 's') return PrintfStepKind::kPlainString;
  return PrintfStepKind::kConversion;
}

// Adds a conversion's arguments, as a va_list holds them (star width, star precision, value);
// false when a capture cannot read them straight.
bool addArguments(PrintfPlan& plan, const PrintfSpec& spec, bool formattedHere) {
  const PrintfConversion& c = spec.conversion;
  if (!formattedHere || c.width.kind == PrintfAmount::Kind::kStar || c.precision.kind == PrintfAmount::Kind::kStar) {
    return false;
  }
  const bool bounded = spec.kind == PrintfArgumentKind::kString && c.precision.kind == PrintfAmount::Kind::kGiven;
  plan.arguments.push_back({spec.kind, bounded ? c.precision.value : -1});
  return plan.arguments.size() <= PrintfCapture::kMaxArguments;
}

std::size_t uncheckedRoomOf(const std::vector<PrintfPlanStep>& steps) noexcept {
  std::size_t room = 1;  // the terminator
  for (const PrintfPlanStep& step : steps) {
    switch (step.kind) {
      case PrintfStepKind::kLiteral: room += step.literal.size(); break;
      case PrintfStepKind::kPlainDecimal32:
      case PrintfStepKind::kPlainDecimal64: room += kPlainDecimalRoom; break;
      default: return 0;
    }
  }
  return room;
}

// nullptr when a conversion is invalid.
std::unique_ptr<PrintfPlan> scanned(std::string_view format) {
  auto plan = std::make_unique<PrintfPlan>();
  plan->text.assign(format);
  bool direct = true;
  const bool valid = walkPrintfFormat(
      plan->text,
      [&plan](std::string_view literal) {
        if (!literal.empty()) plan->steps.push_back({literal, PrintfStepKind::kLiteral, false, {}});
      },
      [&](const PrintfSpec& spec) {
        const bool here = printfFormattedHere(spec);
        plan->steps.push_back({{}, stepKindOf(spec, here), here, spec});
        plan->mayWriteNul = plan->mayWriteNul || spec.conversion.conversion == 'c' || !here;
        direct = direct && addArguments(*plan, spec, here);
        return true;
      });
  plan->uncheckedRoom = uncheckedRoomOf(plan->steps);
  plan->directCapture = direct;
  if (!direct) plan->arguments.clear();
  plan->numbersOnly = direct && std::none_of(plan->arguments.begin(), plan->arguments.end(), [](const auto& argument) {
                        return argument.kind == PrintfArgumentKind::kString;
                      });
  return valid ? std::move(plan) : nullptr;
}

// Every plan made, in an open-addressed table of their texts. Plans are never removed, so a
// lookup needs no lock: a slot once set keeps its plan, published whole. Insertions take turns.
// Never destroyed: queued records refer to plans up to the very end.
struct Plans {
  static constexpr std::size_t kSlots = 2 * kMaxPrintfPlans;  // a power of two, never more than half full
  std::array<std::atomic<const PrintfPlan*>, kSlots> slots{};
  std::mutex adding;
  std::atomic<std::size_t> count{0};  // changed under `adding`
};
static_assert((Plans::kSlots & (Plans::kSlots - 1)) == 0);
Plans* gPlans = nullptr;
std::once_flag gPlansOnce;

// A child of a fork may find the insertion lock held by a thread it does not have. The table
// itself is whole at any moment, as each slot is set in one store.
void newLockInChild() noexcept { new (&gPlans->adding) std::mutex; }

Plans* plans() noexcept {
  std::call_once(gPlansOnce, [] {
    gPlans = new (std::nothrow) Plans;
    if (gPlans != nullptr) pthread_atfork(nullptr, nullptr, newLockInChild);
  });
  return gPlans;
}

// The plan of this text, or the empty slot where it would go (`found` null).
struct Probe {
  const PrintfPlan* found;
  std::atomic<const PrintfPlan*>* empty;
};
Probe probe(Plans& table, std::string_view format) noexcept {
  std::size_t slot = std::hash<std::string_view>{}(format);
  for (;; ++slot) {
    std::atomic<const PrintfPlan*>& entry = table.slots[slot & (Plans::kSlots - 1)];
    const PrintfPlan* plan = entry.load(std::memory_order_acquire);
    if (plan == nullptr) return {nullptr, &entry};
    if (plan->text == format) return {plan, nullptr};
  }
}

const PrintfPlan* internedPlan(std::string_view format) noexcept {
  Plans* table = plans();
  if (table == nullptr) return nullptr;
  if (const PrintfPlan* known = probe(*table, format).found) return known;
  // A full table is not locked for formats it will not take.
  if (table->count.load(std::memory_order_relaxed) >= kMaxPrintfPlans) return nullptr;
  try {
    const std::lock_guard lock(table->adding);
    const Probe place = probe(*table, format);  // again: another thread may have added it
    if (place.found != nullptr) return place.found;
    if (table->count.load(std::memory_order_relaxed) >= kMaxPrintfPlans) return nullptr;
    std::unique_ptr<PrintfPlan> plan = scanned(format);
    if (plan == nullptr) return nullptr;
    table->count.fetch_add(1, std::memory_order_relaxed);
    place.empty->store(plan.get(), std::memory_order_release);
    return plan.release();
  } catch (...) {
    return nullptr;  // out of memory: the format is scanned at each call
  }
}

// The plans this thread used last, by the format's address.
struct CachedPlan {
  const char* format = nullptr;
  const PrintfPlan* plan = nullptr;
};
constexpr std::size_t kCachedPlans = 64;
thread_local std::array<CachedPlan, kCachedPlans> tCachedPlans;

std::size_t slotOf(const char* format) noexcept {
  const auto address = reinterpret_cast<uintptr_t>(format);
  return static_cast<std::size_t>((address * 0x9e3779b97f4a7c15u) >> 58) % kCachedPlans;
}

}  // namespace

const PrintfPlan* printfPlanFor(const char* format) noexcept {
  CachedPlan& cached = tCachedPlans[slotOf(format)];
  // The text is compared, not only the address: a format in a buffer the caller rewrites is
  // planned anew.
  if (cached.format == format && std::strcmp(cached.plan->text.c_str(), format) == 0) return cached.plan;
  const std::size_t length = ::strnlen(format, kMaxPlannedFormat + 1);
  if (length > kMaxPlannedFormat) return nullptr;
  const PrintfPlan* plan = internedPlan(std::string_view(format, length));
  if (plan != nullptr) cached = {format, plan};
  return plan;
}

}  // namespace tamsel

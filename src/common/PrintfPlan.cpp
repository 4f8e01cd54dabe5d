#include "common/PrintfPlan.h"

#include "common/PrintfFormatter.h"

#include <pthread.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace tamsel {
namespace {

// nullptr when a conversion is invalid.
std::unique_ptr<PrintfPlan> scanned(std::string_view format) {
  auto plan = std::make_unique<PrintfPlan>();
  plan->text.assign(format);
  const bool valid = walkPrintfFormat(
      plan->text,
      [&plan](std::string_view literal) {
        if (!literal.empty()) plan->steps.push_back({literal, false, false, {}});
      },
      [&plan](const PrintfSpec& spec) {
        plan->steps.push_back({{}, true, printfFormattedHere(spec), spec});
        return true;
      });
  return valid ? std::move(plan) : nullptr;
}

// Every plan made, by text. Never destroyed: queued records refer to plans up to the very end.
struct Plans {
  std::mutex mutex;
  std::unordered_map<std::string_view, PrintfPlan*> byText;  // guarded by mutex
};
Plans* gPlans = nullptr;
std::once_flag gPlansOnce;

// A child of a fork may find the lock held by a thread it does not have, and the table half
// changed: it starts a table of its own. The parent's plans stay valid (and referred to).
void newTableInChild() noexcept { gPlans = new (std::nothrow) Plans; }

Plans* plans() noexcept {
  std::call_once(gPlansOnce, [] {
    gPlans = new (std::nothrow) Plans;
    pthread_atfork(nullptr, nullptr, newTableInChild);
  });
  return gPlans;
}

const PrintfPlan* internedPlan(std::string_view format) noexcept {
  Plans* table = plans();
  if (table == nullptr) return nullptr;
  try {
    const std::lock_guard lock(table->mutex);
    if (const auto found = table->byText.find(format); found != table->byText.end()) return found->second;
    if (table->byText.size() >= kMaxPrintfPlans) return nullptr;
    std::unique_ptr<PrintfPlan> plan = scanned(format);
    if (plan == nullptr) return nullptr;
    table->byText.emplace(plan->text, plan.get());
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

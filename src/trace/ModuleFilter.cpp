#include "trace/ModuleFilter.h"

#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <mutex>
#include <vector>

namespace tamsel::trace {

char* ZqSetCStringRetain(const char* key) { return key == nullptr ? nullptr : strdup(key); }

void ZqSetCStringRelease(char* key) { std::free(key); }

std::string ZqSetCStringCopyDescription(const char* key) { return key == nullptr ? "<NULL>" : key; }

bool ZqSetCStringEqual(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

uint64_t ZqSetCStringHash(const char* key) {
  uint64_t hash = 0;
  for (const char* p = key; *p != '\0'; ++p) {
    // Each byte is taken as a signed char and sign-extended, as the stored hashes expect.
    const auto byte = static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(*p)));
    hash = (std::rotl(hash, 1) + 1) ^ byte;
  }
  return hash;
}

namespace {

// One per module name, made at its first store and never freed, so every table that holds it
// shares its level: changing a known module's level is one atomic store.
struct Entry {
  const char* key;  // owned by the filter, never freed
  uint64_t hash;
  std::atomic<uint32_t> level;
};

// Open addressing, at most half full, capacity a power of two. Slots only go from empty to an
// entry, so a reader probing while a writer inserts sees either the old or the new key set.
struct Table {
  explicit Table(std::size_t slotCount) : capacity(slotCount), slots(new std::atomic<Entry*>[slotCount]()) {}

  std::size_t capacity;
  std::unique_ptr<std::atomic<Entry*>[]> slots;

  // The key hash mixes short names poorly ("Module00" to "Module49" share a few low bits), so it
  // is spread before it picks a slot.
  std::size_t home(uint64_t hash) const noexcept {
    return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ull) >> 32) & (capacity - 1);
  }

  Entry* find(const char* key, uint64_t hash) const noexcept {
    for (std::size_t i = home(hash);; i = (i + 1) & (capacity - 1)) {
      Entry* entry = slots[i].load(std::memory_order_acquire);
      if (entry == nullptr || (entry->hash == hash && dictCStringCallbacks.equal(entry->key, key))) return entry;
    }
  }

  void insert(Entry* entry) noexcept {
    std::size_t i = home(entry->hash);
    while (slots[i].load(std::memory_order_relaxed) != nullptr) i = (i + 1) & (capacity - 1);
    slots[i].store(entry, std::memory_order_release);
  }
};

struct Filter {
  std::mutex writers;
  std::atomic<const Table*> current{nullptr};
  // Counts new keys; a thread's cached lookup holds while it is unchanged.
  std::atomic<uint64_t> insertions{0};
  std::size_t count = 0;  // guarded by writers
  // Every table ever published (readers may still hold the old ones). Each is twice the one
  // before, so the retired tables together stay smaller than the current one.
  std::vector<std::unique_ptr<Table>> tables;
};

std::atomic<Filter*> gQzTraceModuleFilter{nullptr};
std::once_flag gFilterOnce;

constexpr std::size_t kFirstCapacity = 8;

// Publishes a table twice the size of the current one, holding the same entries.
void grow(Filter& filter) {
  const Table& old = *filter.tables.back();
  auto table = std::make_unique<Table>(old.capacity * 2);
  for (std::size_t i = 0; i < old.capacity; ++i) {
    if (Entry* entry = old.slots[i].load(std::memory_order_relaxed)) table->insert(entry);
  }
  filter.tables.reserve(filter.tables.size() + 1);  // may throw: nothing published yet
  filter.tables.push_back(std::move(table));
  filter.current.store(filter.tables.back().get(), std::memory_order_release);
}

}  // namespace

void moduleFilterCreate() {
  std::call_once(gFilterOnce, [] {
    // Never destroyed: lookups may run during process teardown.
    auto* filter = new Filter;
    filter->tables.push_back(std::make_unique<Table>(kFirstCapacity));
    filter->current.store(filter->tables.back().get(), std::memory_order_release);
    gQzTraceModuleFilter.store(filter, std::memory_order_release);
  });
}

bool moduleFilterExists() noexcept { return gQzTraceModuleFilter.load(std::memory_order_acquire) != nullptr; }

std::optional<uint32_t> moduleFilterLookup(const char* module) noexcept {
  const Filter* filter = gQzTraceModuleFilter.load(std::memory_order_acquire);
  if (filter == nullptr) return std::nullopt;
  const Table* table = filter->current.load(std::memory_order_acquire);
  const Entry* entry = table->find(module, dictCStringCallbacks.hash(module));
  if (entry == nullptr) return std::nullopt;
  return entry->level.load(std::memory_order_relaxed);
}

uint32_t effectiveLevel(const char* module, uint32_t globalLevel) noexcept {
  const Filter* filter = gQzTraceModuleFilter.load(std::memory_order_acquire);
  if (filter == nullptr) return globalLevel;
  // Trace calls pass module names that live for the whole process, so the last answer of this
  // thread holds as long as the pointer is the same and no key was added since: a level change
  // is read through the cached entry.
  struct LastLookup {
    uint64_t insertions;
    const char* module;
    const Entry* entry;
  };
  static thread_local LastLookup last = {~uint64_t{0}, nullptr, nullptr};
  const uint64_t insertions = filter->insertions.load(std::memory_order_acquire);
  if (last.insertions != insertions || last.module != module) {
    const Table* table = filter->current.load(std::memory_order_acquire);
    last = {insertions, module, table->find(module, dictCStringCallbacks.hash(module))};
  }
  return last.entry == nullptr ? globalLevel : last.entry->level.load(std::memory_order_relaxed);
}

void moduleFilterStore(const char* module, uint32_t level) {
  Filter* filter = gQzTraceModuleFilter.load(std::memory_order_acquire);
  if (filter == nullptr || module == nullptr) return;
  const uint64_t hash = dictCStringCallbacks.hash(module);
  std::lock_guard lock(filter->writers);
  if (Entry* known = filter->current.load(std::memory_order_relaxed)->find(module, hash)) {
    known->level.store(level, std::memory_order_relaxed);
    return;
  }
  if ((filter->count + 1) * 2 > filter->tables.back()->capacity) grow(*filter);
  char* key = dictCStringCallbacks.retain(module);
  if (key == nullptr) return;  // out of memory: the entry is not stored
  auto* entry = new (std::nothrow) Entry{key, hash, {level}};
  if (entry == nullptr) {
    dictCStringCallbacks.release(key);
    return;
  }
  filter->tables.back()->insert(entry);
  ++filter->count;
  filter->insertions.fetch_add(1, std::memory_order_release);
}

}  // namespace tamsel::trace

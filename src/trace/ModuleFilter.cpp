#include "trace/ModuleFilter.h"

#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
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

struct Slot {
  const char* key = nullptr;  // owned by the filter, never freed
  uint64_t hash = 0;
  uint32_t level = 0;
};

// Open addressing, at most half full, capacity a power of two.
struct Table {
  std::vector<Slot> slots;
  std::size_t count = 0;

  // The key's slot, or the empty slot where it would go. The key hash mixes short names poorly
  // ("Module00" to "Module49" share a few low bits), so it is spread before it picks a slot.
  std::size_t probe(const char* key, uint64_t hash) const noexcept {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = home(hash);; i = (i + 1) & mask) {
      const Slot& slot = slots[i];
      if (slot.key == nullptr || (slot.hash == hash && dictCStringCallbacks.equal(slot.key, key))) return i;
    }
  }

  std::size_t home(uint64_t hash) const noexcept {
    return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ull) >> 32) & (slots.size() - 1);
  }

  void insert(const Slot& entry) {
    const std::size_t mask = slots.size() - 1;
    std::size_t i = home(entry.hash);
    while (slots[i].key != nullptr) i = (i + 1) & mask;
    slots[i] = entry;
    ++count;
  }
};

struct Filter {
  std::mutex writers;
  std::atomic<const Table*> current;
  std::vector<std::unique_ptr<const Table>> retired;  // readers may still hold them
};

std::atomic<Filter*> gQzTraceModuleFilter{nullptr};
std::once_flag gFilterOnce;

std::unique_ptr<Table> grownCopy(const Table& old, std::size_t wanted) {
  std::size_t capacity = 8;
  while (capacity < wanted * 2) capacity *= 2;
  auto table = std::make_unique<Table>();
  table->slots.resize(capacity);
  for (const Slot& slot : old.slots) {
    if (slot.key != nullptr) table->insert(slot);
  }
  return table;
}

}  // namespace

void moduleFilterCreate() {
  std::call_once(gFilterOnce, [] {
    // Never destroyed: lookups may run during process teardown.
    auto* filter = new Filter;
    auto empty = std::make_unique<Table>();
    empty->slots.resize(8);
    filter->current.store(empty.get(), std::memory_order_release);
    filter->retired.push_back(std::move(empty));
    gQzTraceModuleFilter.store(filter, std::memory_order_release);
  });
}

bool moduleFilterExists() noexcept { return gQzTraceModuleFilter.load(std::memory_order_acquire) != nullptr; }

std::optional<uint32_t> moduleFilterLookup(const char* module) noexcept {
  const Filter* filter = gQzTraceModuleFilter.load(std::memory_order_acquire);
  if (filter == nullptr) return std::nullopt;
  const Table* table = filter->current.load(std::memory_order_acquire);
  const Slot& slot = table->slots[table->probe(module, dictCStringCallbacks.hash(module))];
  if (slot.key == nullptr) return std::nullopt;
  return slot.level;
}

uint32_t effectiveLevel(const char* module, uint32_t globalLevel) noexcept {
  const Filter* filter = gQzTraceModuleFilter.load(std::memory_order_acquire);
  if (filter == nullptr) return globalLevel;
  const Table* table = filter->current.load(std::memory_order_acquire);
  // Trace calls pass module names that live for the whole process, so the last answer of this
  // thread holds as long as the table and the pointer are the same.
  struct LastLookup {
    const Table* table;
    const char* module;
    const Slot* slot;
  };
  static thread_local LastLookup last __attribute__((tls_model("initial-exec"))) = {nullptr, nullptr, nullptr};
  if (last.table != table || last.module != module) {
    const Slot& slot = table->slots[table->probe(module, dictCStringCallbacks.hash(module))];
    last = {table, module, slot.key == nullptr ? nullptr : &slot};
  }
  return last.slot == nullptr ? globalLevel : last.slot->level;
}

void moduleFilterStore(const char* module, uint32_t level) {
  Filter* filter = gQzTraceModuleFilter.load(std::memory_order_acquire);
  if (filter == nullptr || module == nullptr) return;
  std::lock_guard lock(filter->writers);
  const Table* old = filter->current.load(std::memory_order_relaxed);
  const uint64_t hash = dictCStringCallbacks.hash(module);
  auto table = grownCopy(*old, old->count + 1);
  Slot& slot = table->slots[table->probe(module, hash)];
  if (slot.key != nullptr) {
    slot.level = level;  // the copy is still private to this writer
  } else {
    char* key = dictCStringCallbacks.retain(module);
    if (key == nullptr) return;  // out of memory: the entry is not stored
    slot = Slot{key, hash, level};
    ++table->count;
  }
  // Kept before it is published: a table readers can reach is never freed.
  filter->retired.push_back(std::move(table));
  filter->current.store(filter->retired.back().get(), std::memory_order_release);
}

}  // namespace tamsel::trace

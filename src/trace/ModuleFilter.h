// The module filter: module name to level. Lookups run on every trace call from any thread and
// take no lock. Each module's level lives in one entry that every table shares, so a level change
// is an atomic store; a new module goes into a free slot of the current table, and only a table
// half full is copied into one twice its size. Entries and tables are never freed (keys are never
// removed), and the retired tables together stay smaller than the current one.
#ifndef TAMSEL_TRACE_MODULEFILTER_H
#define TAMSEL_TRACE_MODULEFILTER_H

#include <cstdint>
#include <optional>
#include <string>

namespace tamsel::trace {

// Key callbacks of the filter's dictionary: keys are NUL-terminated byte strings, copied on
// insertion, compared byte by byte (case-sensitive).
char* ZqSetCStringRetain(const char* key);
void ZqSetCStringRelease(char* key);
std::string ZqSetCStringCopyDescription(const char* key);
bool ZqSetCStringEqual(const char* a, const char* b);
uint64_t ZqSetCStringHash(const char* key);

struct CStringKeyCallbacks {
  char* (*retain)(const char*);
  void (*release)(char*);
  std::string (*copyDescription)(const char*);
  bool (*equal)(const char*, const char*);
  uint64_t (*hash)(const char*);
};
inline constexpr CStringKeyCallbacks dictCStringCallbacks = {
    ZqSetCStringRetain, ZqSetCStringRelease, ZqSetCStringCopyDescription, ZqSetCStringEqual,
    ZqSetCStringHash};

// Creates the filter's dictionary once; later calls do nothing.
void moduleFilterCreate();
bool moduleFilterExists() noexcept;
// The module's entry, if the dictionary has one. Lock-free.
std::optional<uint32_t> moduleFilterLookup(const char* module) noexcept;
// The effective level of a module whose name lives for the whole process (as trace calls'
// module names do): its entry, or `globalLevel`. Lock-free; repeated lookups of one name on one
// thread cost a few loads.
uint32_t effectiveLevel(const char* module, uint32_t globalLevel) noexcept;
// Stores or replaces a module's level. Writers are serialised among themselves.
void moduleFilterStore(const char* module, uint32_t level);

}  // namespace tamsel::trace

#endif

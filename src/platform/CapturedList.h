// What a test seam captured: a list that any thread adds to and a test takes whole.
#ifndef TAMSEL_PLATFORM_CAPTUREDLIST_H
#define TAMSEL_PLATFORM_CAPTUREDLIST_H

#include <mutex>
#include <utility>
#include <vector>

namespace tamsel::platform {

template <class Item>
class CapturedList {
 public:
  // Only std::bad_alloc escapes.
  void add(Item item) {
    const std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
  }
  void clear() noexcept {
    const std::lock_guard lock(mutex_);
    items_.clear();
  }
  // Everything added since the last take or clear, oldest first.
  std::vector<Item> take() noexcept {
    const std::lock_guard lock(mutex_);
    return std::exchange(items_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Item> items_;
};

// A process-wide list that is never destroyed: threads may still log during teardown.
template <class Item>
CapturedList<Item>& capturedList() {
  static CapturedList<Item>* list = new CapturedList<Item>;
  return *list;
}

}  // namespace tamsel::platform

#endif

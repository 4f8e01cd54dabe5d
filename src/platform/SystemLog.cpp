#include "platform/SystemLog.h"

#include "platform/SystemLogTesting.h"

#include <atomic>
#include <mutex>

namespace tamsel::platform {
namespace {

std::atomic<bool> gCapturing{false};
std::atomic<bool> gOpenFails{false};

struct CaptureStore {
  std::mutex mutex;
  std::vector<testing::SystemLogOpening> openings;
  std::vector<testing::SystemLogSent> sent;
};
CaptureStore& captureStore() {
  static CaptureStore* store = new CaptureStore;
  return *store;
}

// Until the socket backend exists, a client only reports to the seam.
class SeamOnlyClient final : public SystemLogClient {
 public:
  explicit SeamOnlyClient(std::string sender) : sender_(std::move(sender)) {}

  void send(const SystemLogMessage& message) override {
    if (!gCapturing.load(std::memory_order_acquire)) return;
    try {
      testing::SystemLogSent sent{sender_, message.pairs()};
      CaptureStore& store = captureStore();
      std::lock_guard lock(store.mutex);
      store.sent.push_back(std::move(sent));
    } catch (...) {
    }
  }

 private:
  std::string sender_;
};

}  // namespace

void SystemLogMessage::set(std::string_view key, std::string_view value) { pairs_.emplace_back(key, value); }

SystemLogClient::~SystemLogClient() = default;

std::unique_ptr<SystemLogClient> systemLogOpen(const char* sender, const char* facility, uint32_t filterMask,
                                               int extraFd) noexcept {
  if (gOpenFails.load(std::memory_order_acquire)) return nullptr;
  try {
    const std::string senderText = sender != nullptr ? sender : "";
    if (gCapturing.load(std::memory_order_acquire)) {
      testing::SystemLogOpening opening{senderText, facility != nullptr ? facility : "", filterMask, extraFd};
      CaptureStore& store = captureStore();
      std::lock_guard lock(store.mutex);
      store.openings.push_back(std::move(opening));
    }
    return std::make_unique<SeamOnlyClient>(senderText);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace tamsel::platform

namespace tamsel::testing {

void setSystemLogCapture(bool capturing) {
  if (capturing) {
    platform::CaptureStore& store = platform::captureStore();
    std::lock_guard lock(store.mutex);
    store.openings.clear();
    store.sent.clear();
  }
  platform::gCapturing.store(capturing, std::memory_order_release);
}

std::vector<SystemLogOpening> takeSystemLogOpenings() {
  platform::CaptureStore& store = platform::captureStore();
  std::lock_guard lock(store.mutex);
  return std::exchange(store.openings, {});
}

std::vector<SystemLogSent> takeSystemLogSent() {
  platform::CaptureStore& store = platform::captureStore();
  std::lock_guard lock(store.mutex);
  return std::exchange(store.sent, {});
}

void setSystemLogOpenFails(bool fails) { platform::gOpenFails.store(fails, std::memory_order_release); }

}  // namespace tamsel::testing

// The value block pool: blocks made on one thread and freed on others come back to their maker,
// survive the end of either thread, and never hand out a block that is still in use. Meant for
// ThreadSanitizer as much as for the results (AddressSanitizer builds bypass the pool).
#include "common/ValueBlockPool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace tamsel::pooling {
namespace {

constexpr std::size_t kBlocks = 3000;  // more than one thread keeps as spares

struct Marked {
  std::vector<void*> blocks;
  std::vector<std::size_t> sizes;
};

// Blocks of pooled and of plain sizes, each filled with a pattern of its index.
Marked makeMarked(std::size_t count) {
  Marked made;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t size = i % 5 == 0 ? 200 : 8 + i % 57;
    void* block = allocateValueBlock(size);
    std::memset(block, static_cast<int>(i & 0xff), size);
    made.blocks.push_back(block);
    made.sizes.push_back(size);
  }
  return made;
}

// Checks the patterns (no block was handed out twice) and frees every block.
void checkAndFree(const Marked& made) {
  for (std::size_t i = 0; i < made.blocks.size(); ++i) {
    const auto* bytes = static_cast<const unsigned char*>(made.blocks[i]);
    for (std::size_t b = 0; b < made.sizes[i]; ++b) ASSERT_EQ(bytes[b], static_cast<unsigned char>(i & 0xff));
    freeValueBlock(made.blocks[i]);
  }
}

TEST(ValueBlockPool, BlocksFreedOnOtherThreadsAreReusedIntactAndOutliveTheirMaker) {
  Marked first = makeMarked(kBlocks);
  // Freed elsewhere: they go back to this thread, which then builds from them.
  std::thread([&] { checkAndFree(first); }).join();
  Marked second = makeMarked(kBlocks);
  const std::set<void*> distinct(second.blocks.begin(), second.blocks.end());
  EXPECT_EQ(distinct.size(), kBlocks);

  // A maker that ends while its blocks are still in use, and a later thread that inherits its
  // spare list.
  Marked orphans;
  std::thread([&] { orphans = makeMarked(kBlocks); }).join();
  std::thread freer([&] { checkAndFree(orphans); });
  std::thread heir([] { checkAndFree(makeMarked(kBlocks)); });
  freer.join();
  heir.join();
  checkAndFree(second);
}

}  // namespace
}  // namespace tamsel::pooling

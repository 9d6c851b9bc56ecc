// The software path's heap: a painted update's buffer of several MiB comes from the
// heap and stays there once freed, so the next update finds its pages in place.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "desktop/render.hpp"

TEST(UpdateBuffers, ComeFromTheHeapAndStayOnceFreed) {
  lunvo::desktop::keepUpdateBuffers();
  constexpr std::size_t size = 8 << 20;  // a 1360 x 820 update at 4 bytes a pixel is about 4.3 MiB
  std::size_t mapped = mallinfo2().hblkhd;
  for (int update = 0; update < 3; ++update) {
    auto* buffer = static_cast<char*>(std::malloc(size));
    ASSERT_NE(buffer, nullptr);
    std::memset(buffer, update, size);
    EXPECT_EQ(mallinfo2().hblkhd, mapped) << "a mapping of its own, unmapped again when freed";
    std::free(buffer);
    EXPECT_GE(mallinfo2().keepcost, size) << "the heap's top handed back to the kernel";
  }
}

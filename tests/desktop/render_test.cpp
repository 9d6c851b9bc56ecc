// The software path's heap: a frame's window-sized buffer comes from the heap and
// stays there once freed, so the next frame finds its pages in place.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "desktop/window/render.hpp"

TEST(UpdateBuffers, ComeFromTheHeapAndStayOnceFreed) {
  lunvo::desktop::keepUpdateBuffers();
  constexpr std::size_t size = 8 << 20;  // a 1360 x 860 window at 4 bytes a pixel is about 4.5 MiB
  std::size_t mapped = mallinfo2().hblkhd;
  for (int frame = 0; frame < 3; ++frame) {
    auto* buffer = static_cast<char*>(std::malloc(size));
    ASSERT_NE(buffer, nullptr);
    std::memset(buffer, frame, size);
    EXPECT_EQ(mallinfo2().hblkhd, mapped) << "a mapping of its own, unmapped again when freed";
    std::free(buffer);
    EXPECT_GE(mallinfo2().keepcost, size) << "the heap's top handed back to the kernel";
  }
}

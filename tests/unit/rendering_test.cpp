/*
 * Checks how the app picks software or accelerated rendering and how it logs the choice.
 * decideRendering returns a path with its reason, and renderLogLine puts both into one line with
 * the GTK renderer's name.
 */
#include <gtest/gtest.h>

#include "core/rendering.hpp"

using namespace lunvo;

TEST(Rendering, DecidesFromTheVariableTheRenderNodeAndTheGLRenderer) {
  using opt = std::optional<std::string_view>;
  const auto sw = renderPath::software, gpu = renderPath::accelerated;
  // An empty forced means the variable is not set, and an empty gl that there was no OpenGL
  // context.
  struct row {
    const char* name;
    opt forced;
    bool node;
    opt gl;
    renderPath want;
    const char* why;
  };
  // The order of precedence shows in the rows: a known forced word beats everything, then a
  // missing render node decides even when a GL renderer is named, and last comes the renderer's
  // name. An unknown word changes no decision but is added to the reason.
  const row rows[] = {
      {"real GPU", {}, true, "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", gpu,
       "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)"},
      {"llvmpipe", {}, true, "llvmpipe (LLVM 15.0.6, 256 bits)", sw, "llvmpipe (LLVM 15.0.6, 256 bits)"},
      {"softpipe", {}, true, "softpipe", sw, "softpipe"},
      {"swrast", {}, true, "Mesa DRI swrast", sw, "Mesa DRI swrast"},
      {"rasteriser, any case", {}, true, "Software Rasterizer", sw, "Software Rasterizer"},
      {"no render node", {}, false, "NVIDIA GeForce", sw, "no GPU render node"},
      {"no GL context", {}, true, {}, sw, "no OpenGL context"},
      {"forced software on a GPU", "software", true, "Intel(R) UHD Graphics 620", sw, "forced by LUNVO_RENDERING"},
      {"forced gpu without one", "GPU", false, {}, gpu, "forced by LUNVO_RENDERING"},
      {"unknown word is ignored", "fast", true, "llvmpipe", sw,
       "llvmpipe; LUNVO_RENDERING=fast ignored (software or gpu)"},
  };
  for (const row& r : rows) {
    renderChoice c = decideRendering(r.forced, r.node, r.gl);
    EXPECT_EQ(c.path, r.want) << r.name;
    EXPECT_EQ(c.why, r.why) << r.name;
  }
}

TEST(Rendering, LogLineNamesThePathWhyAndTheGTKRenderer) {
  EXPECT_EQ(renderLogLine({renderPath::software, "llvmpipe"}, "gl"),
            "rendering: software (llvmpipe); GTK renderer gl");
  EXPECT_EQ(renderLogLine({renderPath::accelerated, "forced by LUNVO_RENDERING"}, "default"),
            "rendering: accelerated (forced by LUNVO_RENDERING); GTK renderer default");
}

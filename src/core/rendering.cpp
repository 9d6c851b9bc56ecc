/*
 * Decides whether the window draws through the GPU or in software, and words that decision for the
 * log. The first matching rule wins: a recognised forced word, then a missing render node, a
 * missing GL context, and a renderer that runs on the CPU.
 */
#include "core/rendering.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"

namespace lunvo {

bool softwareGL(std::string_view renderer) {
  static constexpr std::array<std::string_view, 4> words = {"llvmpipe", "softpipe", "swrast", "software rasterizer"};
  // The words are lower case, so the renderer is lowered first and searched for them anywhere:
  // "llvmpipe (LLVM 15.0.6, 256 bits)" matches.
  std::string r = lowerASCII(renderer);
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return r.find(w) != std::string::npos; });
}

renderChoice decideRendering(std::optional<std::string_view> forced, bool renderNode,
                             std::optional<std::string_view> glRenderer) {
  std::string note;
  if (forced) {
    std::string f = lowerASCII(*forced);
    if (f == "software") return {renderPath::software, std::string("forced by ") + renderEnv};
    if (f == "gpu") return {renderPath::accelerated, std::string("forced by ") + renderEnv};
    // Any other value, even an empty one, falls through to detection; the note only joins the
    // reason, as in "no GPU render node; LUNVO_RENDERING=fast ignored (software or gpu)".
    note = std::string("; ") + renderEnv + "=" + std::string(*forced) + " ignored (software or gpu)";
  }
  if (!renderNode) return {renderPath::software, "no GPU render node" + note};
  if (!glRenderer) return {renderPath::software, "no OpenGL context" + note};
  if (softwareGL(*glRenderer)) return {renderPath::software, std::string(*glRenderer) + note};
  return {renderPath::accelerated, std::string(*glRenderer) + note};
}

std::string renderLogLine(const renderChoice& c, std::string_view gskRenderer) {
  return std::string("rendering: ") + (c.path == renderPath::software ? "software" : "accelerated") + " (" + c.why +
         "); GTK renderer " + std::string(gskRenderer);
}

}  // namespace lunvo

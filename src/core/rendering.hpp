#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace lunvo {

// How the window draws web content. Accelerated: WebKit composites its layers with
// GL, which is cheap on a GPU and very dear when GL itself runs on the CPU.
// Software: no compositing, pages painted straight into shared memory, and a
// GTK renderer that suits it.
enum class renderPath { accelerated, software };

struct renderChoice {
  renderPath path = renderPath::accelerated;
  std::string why;  // what decided it, for the log line
};

// The environment variable that forces either path: "software" or "gpu".
inline constexpr const char* renderEnv = "LUNVO_RENDERING";

// Whether a GL renderer string names a renderer that runs on the CPU
// (Mesa's llvmpipe, softpipe and swrast, or a "software rasterizer").
bool softwareGL(std::string_view renderer);

// The choice from what start-up found: the forcing variable's value (none when
// unset), whether a DRM render node can be opened, and the GL renderer string of
// a context on the display (none when no GL context could be made). A value of
// the variable that is neither word is ignored and named in `why`.
renderChoice decideRendering(std::optional<std::string_view> forced, bool renderNode,
                             std::optional<std::string_view> glRenderer);

// "rendering: software (llvmpipe (LLVM 15.0.6, 256 bits)); GTK renderer gl"
std::string renderLogLine(const renderChoice& c, std::string_view gskRenderer);

}  // namespace lunvo

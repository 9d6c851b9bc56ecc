#pragma once
// The rendering path of the window, chosen once at start-up (see core/rendering.hpp).
#include <webkit/webkit.h>

#include "core/rendering.hpp"

namespace lunvo::desktop {

// Decides between the accelerated and the software path from LUNVO_RENDERING, the
// DRM render nodes and the display's GL renderer; on the software path picks the
// GTK renderer (unless GSK_RENDERER is set) before any window is realised. Logs
// the choice in one line. Call on the main thread once GTK is initialised.
renderChoice chooseRendering();

// Keeps large buffers freed again at once (the window-sized image GTK's cairo
// renderer paints each frame into) in this process's heap instead of returning
// them to the kernel each time; the software path calls it.
void keepUpdateBuffers();

// Applies the choice to a web view's settings (before it loads anything).
void applyRendering(WebKitWebView* view, const renderChoice& c);

}  // namespace lunvo::desktop

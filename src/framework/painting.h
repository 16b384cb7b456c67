#pragma once
// How the web view paints. WebKit paints through GL when GL is there; on a
// machine without a GPU (a virtual machine, a remote desktop) GL is Mesa's
// software rasteriser, and painting through it is slower than WebKit's own
// CPU painting: while an answer streams, each frame took about twice as
// long. Without a DRM render node in `dri_dir`, CPU painting is chosen
// (WEBKIT_SKIA_ENABLE_CPU_RENDERING=1) unless that variable is already set,
// so a user's own choice stays. Call it before the first web view is built
// and before any other thread starts: it changes the process environment,
// which the web process inherits.
//
// Without a GPU the compositor draws through the software rasteriser too.
// There a scroll area inside the page (such as the chat's message list)
// costs more as layers of its own, drawn again by the compositor at every
// frame, than painted with the page: while an answer streamed into the
// chat, a frame took 36-44 ms with the list composited and 23-26 ms painted
// with the page. On such a machine the window turns WebKit's composited
// scrolling of scroll areas off (see host_gtk).
#include <filesystem>

namespace kelo::fw {

// True when it set the variable.
bool choose_painting(const std::filesystem::path& dri_dir = "/dev/dri");

// Whether the machine has a GPU the web view can draw with: a DRM render
// node in `dri_dir`.
bool has_gpu(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace kelo::fw

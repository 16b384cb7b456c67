#pragma once
// How the web view paints. WebKit paints through GL when GL is there; on a
// machine without a GPU (a virtual machine, a remote desktop) GL is Mesa's
// software rasteriser, and painting through it is slower than WebKit's own
// CPU painting: while an answer streams, each frame took about twice as
// long. Without a DRM render node in `dri_dir`, CPU painting is chosen
// (WEBKIT_SKIA_ENABLE_CPU_RENDERING=1) and WebKit's accelerated
// compositing is turned off (WEBKIT_DISABLE_COMPOSITING_MODE=1): the page
// is then painted as one picture and handed to the window, instead of in
// layers that a compositor draws together again at every frame through the
// software rasteriser. On two cores, while an answer streamed into the
// chat, a frame took 17-22 ms instead of 26-39 ms, and the web process's
// peak while a long mail folder scrolled was 269 instead of 329 MiB.
// Each variable the user has set already stays as it is, so a
// user's own choice (such as WEBKIT_DISABLE_COMPOSITING_MODE=0) wins. Call
// it before the first web view is built and before any other thread starts:
// it changes the process environment, which the web process inherits.
//
// Without compositing WebKit paints only when something on the page
// changed. The window paints and answers as usual, but a WebDriver
// screenshot waits for the next painted frame, so on a page that does not
// change it waits until something does (the window tests make a change no
// picture shows while they take one).
//
// Where the compositor runs without a GPU (the user turned compositing back
// on) a scroll area inside the page (such as the chat's message list) costs
// more as layers of its own, drawn again by the compositor at every frame,
// than painted with the page: while an answer streamed into the chat, a
// frame took 36-44 ms with the list composited and 23-26 ms painted with
// the page. On such a machine the window turns WebKit's composited
// scrolling of scroll areas off (see host_gtk).
#include <filesystem>

namespace kelo::fw {

// True when it set either variable.
bool choose_painting(const std::filesystem::path& dri_dir = "/dev/dri");

// Whether the machine has a GPU the web view can draw with: a DRM render
// node in `dri_dir`.
bool has_gpu(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace kelo::fw

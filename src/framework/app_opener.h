#pragma once
// The application's opener for a command that opens the browser: the one of
// the handle, or, for a handle without one, an opener that opens nothing and
// says so; and the one way the page has to open a web address outside the
// window.
#include <string>

#include "core/result.h"
#include "framework/app.h"
#include "platform/opener.h"

namespace kelo::fw {

platform::Opener& opener_of(App& app);

// Hands `url` unchanged to the handle's opener when it begins with exactly
// "https://" and holds no control character; otherwise "URL nao permitida:
// {url}". The opener's failure is its own text; a handle without an opener
// says that nothing can open the browser.
Result<void> open_external_url(App& app, const std::string& url);

}  // namespace kelo::fw

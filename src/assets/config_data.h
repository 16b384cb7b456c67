#pragma once
// The built-in configuration documents of config/ and the window icons, as
// carried in the executable.
#include <string_view>
#include <vector>

namespace kelo::assets {

std::string_view app_config_json();    // config/app.json
std::string_view capabilities_json();  // config/capabilities.json
std::string_view icon_png_512();       // config/icons/icon.png (512 x 512)
std::string_view icon_png_32();        // config/icons/32x32.png
// The scripts injected into every page before its own (the command channel,
// the opener's link handling), in injection order.
std::vector<std::string_view> injected_scripts();

}  // namespace kelo::assets

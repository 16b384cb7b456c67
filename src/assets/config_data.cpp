/*
 * Wraps the documents, icons and scripts linked into the executable as string views, without
 * copying or parsing them.
 */
#include "assets/config_data.h"

extern "C" {
// Each pair marks the first byte and the one past the last, so the length comes from their
// distance. PNG data may contain zero bytes, which a length found by a terminator would stop at.
extern const char kelo_cfg_app_json[], kelo_cfg_app_json_end[];
extern const char kelo_cfg_capabilities_json[], kelo_cfg_capabilities_json_end[];
extern const char kelo_cfg_icon_png[], kelo_cfg_icon_png_end[];
extern const char kelo_cfg_icon32_png[], kelo_cfg_icon32_png_end[];
extern const char kelo_script_bridge_js[], kelo_script_bridge_js_end[];
extern const char kelo_script_opener_js[], kelo_script_opener_js_end[];
}

namespace kelo::assets {

std::string_view app_config_json() { return {kelo_cfg_app_json, kelo_cfg_app_json_end}; }
std::string_view capabilities_json() { return {kelo_cfg_capabilities_json, kelo_cfg_capabilities_json_end}; }
std::string_view icon_png_512() { return {kelo_cfg_icon_png, kelo_cfg_icon_png_end}; }
std::string_view icon_png_32() { return {kelo_cfg_icon32_png, kelo_cfg_icon32_png_end}; }
std::vector<std::string_view> injected_scripts() {
    return {{kelo_script_bridge_js, kelo_script_bridge_js_end}, {kelo_script_opener_js, kelo_script_opener_js_end}};
}

}  // namespace kelo::assets

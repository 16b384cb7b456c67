#include <stdlib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "framework/painting.h"

namespace {

namespace fs = std::filesystem;

// The two variables choose_painting sets: CPU painting, compositing off.
constexpr const char* kVars[] = {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "WEBKIT_DISABLE_COMPOSITING_MODE"};

using Vars = std::vector<std::optional<std::string>>;

Vars read_vars() {
    Vars out;
    for (const char* name : kVars) {
        const char* v = std::getenv(name);
        out.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
    return out;
}

void write_vars(const Vars& vars) {
    for (std::size_t i = 0; i < std::size(kVars); ++i) {
        if (vars[i])
            setenv(kVars[i], vars[i]->c_str(), 1);
        else
            unsetenv(kVars[i]);
    }
}

TEST(Painting, CpuAndNoCompositingOnlyWithoutARenderNodeAndNoChoiceOfTheUser) {
    const auto none = std::optional<std::string>();
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> nodes;  // the device folder's files; none: no folder
        Vars before;
        bool set;
        Vars after;
        bool gpu;
    } cases[] = {
        {"no GPU device folder", std::nullopt, {none, none}, true, {"1", "1"}, false},
        {"device folder without render node",
         std::vector<std::string>{"card0", "by-path"},
         {none, none},
         true,
         {"1", "1"},
         false},
        {"render node present",
         std::vector<std::string>{"card0", "renderD128"},
         {none, none},
         false,
         {none, none},
         true},
        {"the user's own choices stay", std::nullopt, {"0", "0"}, false, {"0", "0"}, false},
        {"the user's painting stays, compositing is chosen", std::nullopt, {"0", none}, true, {"0", "1"}, false},
        {"the user's compositing stays, painting is chosen", std::nullopt, {none, "0"}, true, {"1", "0"}, false},
    };
    const Vars saved = read_vars();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dir = fs::path(testing::TempDir()) / "painting-dri";
        fs::remove_all(dir);
        if (c.nodes) {
            fs::create_directories(dir);
            for (const auto& n : *c.nodes) std::ofstream(dir / n) << "";
        }
        write_vars(c.before);
        EXPECT_EQ(kelo::fw::choose_painting(dir), c.set);
        EXPECT_EQ(read_vars(), c.after);
        EXPECT_EQ(kelo::fw::has_gpu(dir), c.gpu);
        fs::remove_all(dir);
    }
    write_vars(saved);
}

}  // namespace

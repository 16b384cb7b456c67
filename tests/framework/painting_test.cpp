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

constexpr const char* kPaintingVar = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

std::optional<std::string> painting_var() {
    const char* v = std::getenv(kPaintingVar);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

TEST(Painting, CpuOnlyWithoutARenderNodeAndNoChoiceOfTheUser) {
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> nodes;  // the device folder's files; none: no folder
        std::optional<std::string> before;
        bool set;
        std::optional<std::string> after;
        bool gpu;
    } cases[] = {
        {"no GPU device folder", std::nullopt, std::nullopt, true, "1", false},
        {"device folder without render node", std::vector<std::string>{"card0", "by-path"}, std::nullopt, true, "1",
         false},
        {"render node present", std::vector<std::string>{"card0", "renderD128"}, std::nullopt, false, std::nullopt,
         true},
        {"the user's own choice stays", std::nullopt, "0", false, "0", false},
    };
    auto saved = painting_var();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dir = fs::path(testing::TempDir()) / "painting-dri";
        fs::remove_all(dir);
        if (c.nodes) {
            fs::create_directories(dir);
            for (const auto& n : *c.nodes) std::ofstream(dir / n) << "";
        }
        if (c.before)
            setenv(kPaintingVar, c.before->c_str(), 1);
        else
            unsetenv(kPaintingVar);
        EXPECT_EQ(kelo::fw::choose_painting(dir), c.set);
        EXPECT_EQ(painting_var(), c.after);
        EXPECT_EQ(kelo::fw::has_gpu(dir), c.gpu);
        fs::remove_all(dir);
    }
    if (saved)
        setenv(kPaintingVar, saved->c_str(), 1);
    else
        unsetenv(kPaintingVar);
}

}  // namespace

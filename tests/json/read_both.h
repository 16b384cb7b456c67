#pragma once
// Reads one JSON text as a record through both entry points: parsed into a
// value first (command arguments, store files), and straight from the text
// (the mail cache). The outcome is the record written back as text, or the
// error.
#include "json/json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace kelo::test {

struct Outcome {
    bool ok = false;
    std::string text;  // the record written back, or the error
};

struct RecordKind {
    const char* name;
    Outcome (*from_value)(std::string_view);
    Outcome (*from_text)(std::string_view);
};

template <class T>
Outcome outcome(const Result<T>& r) {
    return r ? Outcome{true, json::to_text(*r)} : Outcome{false, r.error()};
}

template <class T>
RecordKind kind(const char* name) {
    return {name,
            [](std::string_view s) {
                auto v = nlohmann::json::parse(s, nullptr, false);
                if (v.is_discarded()) return Outcome{false, "test input is not JSON"};
                return outcome(json::from_value<T>(v));
            },
            [](std::string_view s) { return outcome(json::from_text<T>(s)); }};
}

// Both readers read `input` and write back `expected`.
inline void expect_read(const RecordKind& k, std::string_view input, std::string_view expected) {
    SCOPED_TRACE(std::string(k.name) + " " + std::string(input));
    auto v = k.from_value(input);
    EXPECT_TRUE(v.ok) << v.text;
    EXPECT_EQ(v.text, expected);
    auto t = k.from_text(input);
    EXPECT_TRUE(t.ok) << t.text;
    EXPECT_EQ(t.text, expected);
}

// Both readers refuse `input` with `error`; the text reader adds the position.
inline void expect_refused(const RecordKind& k, std::string_view input, std::string_view error) {
    SCOPED_TRACE(std::string(k.name) + " " + std::string(input));
    auto v = k.from_value(input);
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.text, error);
    auto t = k.from_text(input);
    EXPECT_FALSE(t.ok);
    EXPECT_TRUE(t.text.starts_with(std::string(error) + " at line ")) << t.text;
}

}  // namespace kelo::test

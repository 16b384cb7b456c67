#pragma once
// The demo company's chat: the back end's prepared chat domain with four
// tools and the fake model's answers. Every turn the page starts (its
// request to /app/prepare) takes one of four scenes: the one its question
// names (sales, customers, the sales funnel, cash), else the next in turn.
// The model first calls that scene's tool, and the tool's run makes the next
// answer the scene's final one, a text with charts, cards and tables.
#include <atomic>
#include <cstddef>

#include "fakes/anthropic_fake.h"
#include "fakes/kelo_backend.h"

namespace kelo::demo {

class DemoChat {
public:
    DemoChat(test::KeloBackendFake& backend, test::AnthropicFake& model);
    DemoChat(const DemoChat&) = delete;
    DemoChat& operator=(const DemoChat&) = delete;

private:
    test::AnthropicFake& model_;
    std::atomic<std::size_t> turns_{0};
};

}  // namespace kelo::demo

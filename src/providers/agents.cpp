#include "providers/agents.h"

namespace kelo::providers {
namespace {

AgentFactory& slot() {
    static AgentFactory factory;
    return factory;
}

}  // namespace

void set_agent_factory(AgentFactory factory) { slot() = std::move(factory); }

const AgentFactory& agent_factory() { return slot(); }

}  // namespace kelo::providers

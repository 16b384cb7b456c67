#pragma once
// A loopback TCP port that was free a moment ago: bound once, then closed.
// Nothing listens on it until someone binds it again.
namespace kelo::test {

int free_port();

}  // namespace kelo::test

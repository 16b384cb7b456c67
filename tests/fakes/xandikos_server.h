#pragma once
// A real Xandikos CalDAV server for tests (see dav_server.h for the layout
// it serves): its collections are git repositories in its folder; it has no
// users, so any credentials are taken, and every collection is writable.
#include "fakes/dav_server.h"

namespace kelo::test {

class XandikosServer final : public DavServer {
public:
    XandikosServer();  // throws std::runtime_error when it cannot start
};

}  // namespace kelo::test

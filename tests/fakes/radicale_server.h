#pragma once
// A real Radicale CalDAV server for tests (see dav_server.h for the layout
// it serves), with its own configuration: htpasswd users (plain text),
// storage on the file system, rights from a file, no web interface.
//
// Rights: kReader may only read under "kelo/", any other user (kUser) may
// read and write there, and everyone may read the root.
#include "fakes/dav_server.h"

#include <string>

namespace kelo::test {

class RadicaleServer final : public DavServer {
public:
    RadicaleServer();  // throws std::runtime_error when it cannot start

    static constexpr const char* kReader = "leo@example.com";
    static constexpr const char* kReaderPassword = "qrstuvwxyzabcdef";

    // The folder under which Radicale keeps its collections (for a
    // benchmark that writes many resources as files at once).
    std::string collections_dir() const { return dir() + "/collections/collection-root"; }
};

}  // namespace kelo::test

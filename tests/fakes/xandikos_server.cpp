#include "fakes/xandikos_server.h"

#include <filesystem>

namespace kelo::test {

XandikosServer::XandikosServer() : DavServer("xandikos", "/usr/lib/python3/dist-packages/xandikos/__init__.py") {
    const std::string data = dir() + "/data";
    std::filesystem::create_directories(data);
    start({"/usr/bin/xandikos", "-d", data, "-l", "127.0.0.1", "-p", std::to_string(port())});
}

}  // namespace kelo::test

#include "fakes/radicale_server.h"

#include "fakes/temp_dir.h"

#include <filesystem>

namespace kelo::test {

RadicaleServer::RadicaleServer() : DavServer("radicale", "/usr/lib/python3/dist-packages/radicale/__init__.py") {
    namespace fs = std::filesystem;
    fs::create_directories(fs::path(dir()) / "collections");
    write_text(fs::path(dir()) / "users",
               std::string(kUser) + ":" + kPassword + "\n" + kReader + ":" + kReaderPassword + "\n");
    write_text(fs::path(dir()) / "rights",
               "[reader]\nuser: leo@example\\.com\ncollection: kelo(/.*)?\npermissions: Rr\n\n"
               "[member]\nuser: .+\ncollection: kelo(/.*)?\npermissions: RrWw\n\n"
               "[root]\nuser: .*\ncollection:\npermissions: R\n");
    const std::string conf = dir() + "/config";
    write_text(conf, "[server]\nhosts = 127.0.0.1:" + std::to_string(port()) +
                         "\n[auth]\ntype = htpasswd\nhtpasswd_filename = " + dir() +
                         "/users\nhtpasswd_encryption = plain\ndelay = 0\n"
                         "[rights]\ntype = from_file\nfile = " +
                         dir() + "/rights\n[storage]\nfilesystem_folder = " + dir() +
                         "/collections\n[web]\ntype = none\n"
                         "[logging]\nlevel = warning\nmask_passwords = True\n");
    start({"-m", "radicale", "--config", conf});
}

}  // namespace kelo::test

#pragma once
// A stand-in for the user's browser in sign-in tests: an opener that, given
// an authorization address, follows it to the fake authority and on along
// the redirect to the program's loopback listener, as a browser would. It
// can first hold an idle preconnection to the listener, ask for a favicon,
// or send a redirect with a wrong state; or open nothing at all.
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/opener.h"

namespace kelo::test {

struct FakeBrowserScript {
    bool follow = true;              // false: the user never answers
    bool preconnect = false;         // an idle connection to the listener comes first
    bool favicon_first = false;      // GET /favicon.ico on the listener first
    bool wrong_state_first = false;  // a redirect with another state first
};

class FakeBrowser final : public platform::Opener {
public:
    explicit FakeBrowser(FakeBrowserScript script = {}) : script_(script) {}
    ~FakeBrowser() override;  // waits for the visits, closes held connections

    Result<void> open_url(const std::string& url) override;
    Result<void> reveal(const std::string&) override { return {}; }

    std::vector<std::string> urls() const;
    // The pages the listener answered (status line and body), in order.
    std::vector<std::string> pages() const;
    void wait();  // until every visit ended

private:
    void visit(std::string url);

    FakeBrowserScript script_;
    mutable std::mutex mu_;
    std::vector<std::string> urls_, pages_;
    std::vector<int> held_;
    std::vector<std::thread> visits_;
};

// The listener's port named by the redirect_uri of an authorization address.
int redirect_port(const std::string& authorize_url);

}  // namespace kelo::test

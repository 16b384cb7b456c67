#include "framework/app_opener.h"

namespace kelo::fw {
namespace {

// Stands in for the opener of an App that has none: nothing opens.
class NoOpener final : public platform::Opener {
public:
    Result<void> open_url(const std::string&) override { return fail("nenhum navegador configurado"); }
    Result<void> reveal(const std::string&) override { return fail("nenhum gerenciador de arquivos configurado"); }
};

}  // namespace

platform::Opener& opener_of(App& app) {
    static NoOpener none;
    return app.opener() ? *app.opener() : static_cast<platform::Opener&>(none);
}

}  // namespace kelo::fw

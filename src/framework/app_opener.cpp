/*
 * Gives commands an opener to call and checks web addresses before they are opened. opener_of()
 * falls back to one shared object whose calls fail with a text; open_external_url() tests the
 * address first and reports a missing opener with its own message.
 */
#include "framework/app_opener.h"

#include <fmt/format.h>

#include "text/control_chars.h"
#include "text/redact.h"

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

Result<void> open_external_url(App& app, const std::string& url) {
    if (!url.starts_with("https://") || text::has_control_character(url))
        return fail(fmt::format("URL nao permitida: {}", text::quote_input(url)));
    auto* opener = app.opener();
    if (!opener) return fail("Não foi possível abrir o navegador: nenhum abridor de endereços disponível");
    return opener->open_url(url);
}

}  // namespace kelo::fw

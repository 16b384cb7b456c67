// Build step: writes the page's list of model providers from the two native
// catalogues (providers/catalogue.h for the HTTP providers,
// model/cli_providers.h for the command-line agents), in their order: the
// type the page sends, the name it shows, whether it is an agent, whether it
// keeps an API key, and how a chat message's attachments reach it.
//
//   provider_types <out-file>
//
// The file is checked in as frontend/src/app/native/providers.ts, so that the
// page's type check and tests run without a native build; the test
// app:ProviderTypes compares it with what this tool writes.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "model/attachment_form.h"
#include "model/cli_providers.h"
#include "providers/catalogue.h"

namespace {

std::string_view form_name(kelo::model::AttachmentForm f) {
    switch (f) {
        case kelo::model::AttachmentForm::Plain: return "plain";
        case kelo::model::AttachmentForm::Parts: return "parts";
        case kelo::model::AttachmentForm::Files: return "files";
    }
    return "plain";
}

std::string quoted(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

std::string entry(std::string_view type, std::string_view label, bool agent, bool uses_api_key,
                  kelo::model::AttachmentForm form) {
    return "  { type: " + quoted(type) + ", label: " + quoted(label) + ", agent: " + (agent ? "true" : "false") +
           ", usesApiKey: " + (uses_api_key ? "true" : "false") + ", attachments: " + quoted(form_name(form)) + " },\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: provider_types <out-file>\n");
        return 2;
    }
    std::string out =
        "// Written by tools/provider_types from the native provider catalogues:\n"
        "// do not edit. Each model provider the native side knows, in the\n"
        "// catalogues' order: the type the page sends, the name it shows, whether\n"
        "// it is a command-line agent, whether it keeps an API key, and how a chat\n"
        "// message's attachments reach it (\"files\": PDFs and images as files the\n"
        "// agent reads itself).\n\n"
        "export interface NativeProvider {\n"
        "  type: string;\n"
        "  label: string;\n"
        "  agent: boolean;\n"
        "  usesApiKey: boolean;\n"
        "  attachments: \"plain\" | \"parts\" | \"files\";\n"
        "}\n\n"
        "export const NATIVE_PROVIDERS: readonly NativeProvider[] = [\n";
    for (const auto& p : kelo::providers::HTTP_PROVIDERS)
        out += entry(p.type, p.label, false, p.uses_api_key, p.attachments);
    for (const auto& p : kelo::model::CLI_PROVIDERS) out += entry(p.id, p.label, true, false, p.attachments);
    out += "];\n";
    std::ofstream f(argv[1], std::ios::binary | std::ios::trunc);
    f << out;
    if (!f.flush()) {
        std::fprintf(stderr, "provider_types: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

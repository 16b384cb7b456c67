#pragma once
// What the four HTTP providers share: model, temperature, base address, API
// key, time limits, the HTTP client, and the run of one chat call (one POST,
// whole or streamed).
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "net/http_client.h"
#include "providers/http_call.h"
#include "providers/provider.h"
#include "providers/sse_payloads.h"

namespace kelo::providers {

class HttpProvider : public LlmProvider {
public:
    // Factory settings, made before the provider is shared.
    void set_temperature(std::optional<float> t) { temperature_ = t; }
    void set_limits(HttpLimits limits) { limits_ = limits; }
    const std::string& model() const { return model_; }
    const std::string& base_url() const { return base_url_; }
    std::optional<float> temperature() const { return temperature_; }

    std::string_view name() const final { return name_; }
    bool supports_tools() const final { return tools_; }
    bool supports_streaming() const final { return true; }

    Result<ChatResult> chat(std::span<const LlmMessage> messages, const std::optional<std::string>& system,
                            std::optional<std::span<const ToolDef>> tools, const StreamCallback* on_event,
                            const std::optional<std::string>& resume_session_id, const CancelPtr& cancel) const final;

protected:
    // `api_key` empty: the server takes no key.
    HttpProvider(std::string_view name, bool tools, std::string model, std::string base_url, std::string api_key = {})
        : model_(std::move(model)),
          base_url_(std::move(base_url)),
          api_key_(std::move(api_key)),
          name_(name),
          tools_(tools) {}

    enum class Framing { EventStream, Lines };
    struct Call {
        net::HttpRequest request;  // POST with URL, headers and body
        VendorTexts texts;
        Framing framing = Framing::EventStream;
    };
    // The request for these arguments; `stream` says whether to stream.
    virtual Call build_call(std::span<const LlmMessage> messages, const std::optional<std::string>& system,
                            std::optional<std::span<const ToolDef>> tools, bool stream) const = 0;
    virtual Result<ChatResult> read_whole(std::string_view body) const = 0;
    virtual std::unique_ptr<PayloadHandler> stream_state(const StreamCallback* on_event) const = 0;

    std::string model_;
    std::optional<float> temperature_;
    std::string base_url_;  // as configured; the vendor's paths are appended to it
    std::string api_key_;

private:
    std::string_view name_;
    bool tools_;
    HttpLimits limits_;
    net::HttpClient client_;
};

}  // namespace kelo::providers

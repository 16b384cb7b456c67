/*
 * Builds the displayed message in up to two passes over the same raw bytes: one gathers and
 * downloads remote images, the next assembles the detail with them.
 */
#include "mail/messages/message_view.h"

#include <exception>

#include <fmt/format.h>

#include "mail/messages/message_detail.h"
#include "platform/memory_release.h"

namespace kelo::mail {

Result<model::MailMessage> build_message_view(std::string_view raw, model::MailSummary summary,
                                              const std::optional<RemoteImageLimits>& remote_images) {
    try {
        // Left unset when no limits are given, which differs from a map that came back with no
        // image.
        std::optional<FetchedImageMap> images;
        if (remote_images) images = fetch_remote_images(collect_remote_image_urls(raw), *remote_images);
        auto view = build_message_detail(raw, std::move(summary), images);
        platform::release_free_memory_after(raw.size());
        return view;
    } catch (const std::exception& e) {
        return fail(fmt::format("Falha ao ler a mensagem: {}", e.what()));
    }
}

}  // namespace kelo::mail

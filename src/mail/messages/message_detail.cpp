#include "mail/messages/message_detail.h"

#include "html/to_text.h"
#include "mail/messages/mime.h"
#include "mail/messages/summaries.h"
#include "text/ascii.h"
#include "text/base64.h"
#include "text/control_chars.h"
#include "text/unicode_space.h"
#include "text/utf8.h"

namespace kelo::mail {

const char* const kUnreadableMessage = "Não consegui ler o conteúdo desta mensagem.";
const char* const kAttachmentNotFound = "Anexo não encontrado nesta mensagem.";
const char* const kAttachmentNotWritten = "Não consegui gravar o anexo.";
const char* const kPartsNestedTooDeep =
    "[Parte desta mensagem não aparece aqui: está aninhada em níveis demais para ser lida.]";

namespace {

using platform::glib::Ref;

std::string str(const char* s) { return s ? std::string(s) : std::string(); }

// "type/subtype" in lower case.
std::string mime_kind(GMimeObject* part) {
    GMimeContentType* type = g_mime_object_get_content_type(part);
    if (!type) return GMIME_IS_MESSAGE_PART(part) ? "message/rfc822" : "application/octet-stream";
    std::string kind = text::to_lower_ascii(str(g_mime_content_type_get_media_type(type)));
    // A Content-Type that cannot be read ("text" without a subtype, say)
    // means text/plain (RFC 2045, 5.2): GMime then makes the part a text part
    // but types it application/octet-stream.
    if (GMIME_IS_TEXT_PART(part) && kind != "text") return "text/plain";
    std::string sub = str(g_mime_content_type_get_media_subtype(type));
    if (!sub.empty()) kind += "/" + text::to_lower_ascii(sub);
    return kind;
}

bool is_inline_media(std::string_view kind) {
    return kind.starts_with("image/") || kind.starts_with("audio/") || kind.starts_with("video/");
}

bool is_attachment_disposition(GMimeObject* part) {
    const char* d = g_mime_object_get_disposition(part);
    return d && text::iequals_ascii(d, "attachment");
}

// The file name parameter, or the name of the content type; none without either.
std::optional<std::string> part_name(GMimeObject* part) {
    if (GMimeContentDisposition* d = g_mime_object_get_content_disposition(part))
        if (const char* f = g_mime_content_disposition_get_parameter(d, "filename")) return std::string(f);
    if (GMimeContentType* t = g_mime_object_get_content_type(part))
        if (const char* n = g_mime_content_type_get_parameter(t, "name")) return std::string(n);
    return std::nullopt;
}

// The id of a header holding message ids: the last <…> in it, else the
// trimmed text; none when empty.
std::optional<std::string> last_id(const char* header) {
    if (!header) return std::nullopt;
    std::string_view v = text::trim_unicode_space(header);
    auto open = v.rfind('<');
    if (open != std::string_view::npos && v.find('>', open) != std::string_view::npos) {
        // Step back over a run of "<" so "<<id>>" keeps all its brackets for the trim.
        while (open > 0 && v[open - 1] == '<') --open;
        v = v.substr(open);
    }
    while (!v.empty() && v.front() == '<') v.remove_prefix(1);
    while (!v.empty() && v.back() == '>') v.remove_suffix(1);
    v = text::trim_unicode_space(v);
    if (v.empty()) return std::nullopt;
    return std::string(v);
}

std::optional<std::string> content_id(GMimeObject* part) {
    return last_id(g_mime_object_get_header(part, "Content-ID"));
}

// Writes the decoded contents of a leaf part, or the raw bytes of an
// embedded message, to `out`: nothing for a multipart. False when a write
// to `out` failed.
bool write_part(GMimeObject* part, GMimeStream* out) {
    if (GMIME_IS_PART(part)) {
        if (GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part)))
            return g_mime_data_wrapper_write_to_stream(content, out) >= 0;
    } else if (GMIME_IS_MESSAGE_PART(part)) {
        if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part)))
            return g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, out) >= 0;
    }
    return true;
}

// What write_part gives, in memory.
std::string part_bytes(GMimeObject* part) {
    std::string bytes;
    auto sink = sink_stream([&](std::string_view b) {
        bytes.append(b);
        return true;
    });
    write_part(part, sink.get());
    return bytes;
}

// The byte length of what write_part gives, counted as it is decoded: the
// contents are never held.
std::uint64_t part_size(GMimeObject* part) {
    std::uint64_t size = 0;
    auto sink = sink_stream([&](std::string_view b) {
        size += b.size();
        return true;
    });
    write_part(part, sink.get());
    return size;
}

// A text part's contents in UTF-8, converted from the part's charset; the
// bytes as they are for a charset GMime does not know. What is not UTF-8
// then becomes U+FFFD, and so does a NUL: the text goes on after it (the
// view, and the search over the cached text, see all of it).
std::string part_text(GMimeObject* part) {
    if (!GMIME_IS_TEXT_PART(part)) return part_bytes(part);
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
    if (!content) return {};
    std::string text;
    // Room for the encoded length, which the decoded text seldom passes:
    // a large text then grows without the copies of doubling.
    if (GMimeStream* encoded = g_mime_data_wrapper_get_stream(content))
        if (const gint64 length = g_mime_stream_length(encoded); length > 0)
            text.reserve(static_cast<std::size_t>(length));
    {
        auto sink = sink_stream([&](std::string_view b) {
            text.append(b);
            return true;
        });
        Ref<GMimeStream> filtered(g_mime_stream_filter_new(sink.get()));
        const char* charset = g_mime_object_get_content_type_parameter(part, "charset");
        if (GMimeFilter* convert = charset ? g_mime_filter_charset_new(charset, "utf-8") : nullptr) {
            g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), convert);
            g_object_unref(convert);
        }
        g_mime_data_wrapper_write_to_stream(content, filtered.get());
        g_mime_stream_flush(filtered.get());
    }
    // Valid text, the usual case, is kept as it is rather than copied.
    if (!text::is_valid_utf8(text)) text = text::utf8_lossy(text);
    if (text.find('\0') == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\0')
            out += "\xEF\xBF\xBD";
        else
            out += c;
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parameters(GMimeParamList* list) {
    std::vector<std::pair<std::string, std::string>> out;
    const int n = list ? g_mime_param_list_length(list) : 0;
    for (int i = 0; i < n; ++i) {
        GMimeParam* p = g_mime_param_list_get_parameter_at(list, i);
        out.emplace_back(str(g_mime_param_get_name(p)), str(g_mime_param_get_value(p)));
    }
    return out;
}

struct BodyLists {
    std::vector<GMimeObject*> html, text, attachments;
    bool parts_unread = false;  // parts nested past what the parser reads
};

// The parser stops reading parts past its nesting limit: the multipart
// there holds no part, and the bytes of the parts it left unread stay in its
// prologue, where a line opens with the multipart's own delimiter (which
// the parser would otherwise have read as the start of a part).
bool parts_left_unread(GMimeMultipart* multipart) {
    if (g_mime_multipart_get_count(multipart) > 0) return false;
    const char* boundary = g_mime_multipart_get_boundary(multipart);
    const char* prologue = g_mime_multipart_get_prologue(multipart);
    if (!boundary || !*boundary || !prologue) return false;
    const std::string_view p(prologue);
    const std::string delimiter = "--" + std::string(boundary);
    for (auto at = p.find(delimiter); at != std::string_view::npos; at = p.find(delimiter, at + 1))
        if (at == 0 || p[at - 1] == '\n') return true;
    return false;
}

// Walks the parts of one multipart level. `html` or `text` is null once an
// alternative has ruled that form out for the rest of this branch.
void body_structure(const std::vector<GMimeObject*>& parts, std::string_view multipart, bool in_alternative,
                    std::vector<GMimeObject*>* html, std::vector<GMimeObject*>* text,
                    std::vector<GMimeObject*>& attachments, bool& parts_unread) {
    const std::ptrdiff_t text_length = text ? static_cast<std::ptrdiff_t>(text->size()) : -1;
    const std::ptrdiff_t html_length = html ? static_cast<std::ptrdiff_t>(html->size()) : -1;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        GMimeObject* part = parts[i];
        const std::string kind = mime_kind(part);
        if (GMIME_IS_MULTIPART(part)) {
            std::vector<GMimeObject*> children;
            const int n = g_mime_multipart_get_count(GMIME_MULTIPART(part));
            for (int k = 0; k < n; ++k) children.push_back(g_mime_multipart_get_part(GMIME_MULTIPART(part), k));
            if (parts_left_unread(GMIME_MULTIPART(part))) parts_unread = true;
            const std::string sub = kind.substr(kind.find('/') + 1);
            body_structure(children, sub, in_alternative || sub == "alternative", html, text, attachments,
                           parts_unread);
            continue;
        }
        const bool body_kind = kind == "text/plain" || kind == "text/html" || is_inline_media(kind);
        const bool is_inline = !is_attachment_disposition(part) && body_kind && !GMIME_IS_MESSAGE_PART(part) &&
                               (i == 0 || (multipart != "related" && (is_inline_media(kind) || !part_name(part))));
        if (!is_inline) {
            attachments.push_back(part);
            continue;
        }
        if (multipart == "alternative") {
            if (kind == "text/plain" && text)
                text->push_back(part);
            else if (kind == "text/html" && html)
                html->push_back(part);
            else
                attachments.push_back(part);
            continue;
        }
        if (in_alternative) {
            if (kind == "text/plain") html = nullptr;
            if (kind == "text/html") text = nullptr;
        }
        if (text) text->push_back(part);
        if (html) html->push_back(part);
        if ((!text || !html) && is_inline_media(kind)) attachments.push_back(part);
    }
    if (multipart == "alternative" && text && html) {
        // Only one form was found: it serves as the other too.
        if (text_length == static_cast<std::ptrdiff_t>(text->size()) &&
            html_length != static_cast<std::ptrdiff_t>(html->size()))
            text->insert(text->end(), html->begin() + html_length, html->end());
        if (html_length == static_cast<std::ptrdiff_t>(html->size()) &&
            text_length != static_cast<std::ptrdiff_t>(text->size()))
            html->insert(html->end(), text->begin() + text_length, text->end());
    }
}

BodyLists body_lists(GMimeMessage* message) {
    BodyLists lists;
    if (GMimeObject* root = g_mime_message_get_mime_part(message))
        body_structure({root}, "mixed", false, &lists.html, &lists.text, lists.attachments, lists.parts_unread);
    return lists;
}

// The HTML source: the first HTML body when it is HTML.
std::optional<std::string> html_source(const BodyLists& lists) {
    if (lists.html.empty() || mime_kind(lists.html.front()) != "text/html") return std::nullopt;
    return part_text(lists.html.front());
}

bool referenced(const std::optional<std::string>& html, const std::string& id) {
    return html && html->find("cid:" + id) != std::string::npos;
}

struct AttachmentEntry {
    GMimeObject* part;
    model::MailAttachment info;
};

std::vector<AttachmentEntry> list_attachments(const BodyLists& lists, const std::optional<std::string>& html) {
    std::vector<AttachmentEntry> entries;
    for (GMimeObject* part : lists.attachments) {
        if (auto id = content_id(part); id && referenced(html, *id)) continue;
        const bool embedded = GMIME_IS_MESSAGE_PART(part);
        const std::uint32_t n = static_cast<std::uint32_t>(entries.size());
        auto name = part_name(part);
        if (!name && !embedded && !is_attachment_disposition(part)) continue;
        if (!name || text::trim_unicode_space(*name).empty())
            name = embedded ? "mensagem-" + std::to_string(n + 1) + ".eml" : "anexo-" + std::to_string(n + 1);
        model::MailAttachment info{n, std::move(*name), mime_kind(part), 0};
        if (!GMIME_IS_MULTIPART(part)) info.size = part_size(part);
        entries.push_back({part, std::move(info)});
    }
    return entries;
}

std::vector<model::MailAddress> addresses(InternetAddressList* list) {
    std::vector<model::MailAddress> out;
    if (!list) return out;
    const int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress* a = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(a)) {
            auto members = addresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)));
            out.insert(out.end(), members.begin(), members.end());
        } else if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
            out.push_back({str(internet_address_get_name(a)),
                           str(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)))});
        }
    }
    return out;
}

// Inline images the HTML refers to, as data URLs, in part order.
CidImageMap cid_images(GMimeMessage* message, const std::string& html) {
    CidImageMap cids;
    struct Walk {
        const std::string& html;
        CidImageMap& cids;
    } walk{html, cids};
    g_mime_message_foreach(
        message,
        [](GMimeObject*, GMimeObject* part, gpointer data) {
            auto& w = *static_cast<Walk*>(data);
            auto id = content_id(part);
            if (!id) return;
            const std::string kind = mime_kind(part);
            if (kind.size() < 6 || !kind.starts_with("image/")) return;
            if (w.html.find("cid:" + *id) == std::string::npos) return;
            w.cids[*id] = "data:" + kind + ";base64," + text::base64_encode(part_bytes(part));
        },
        &walk);
    return cids;
}

}  // namespace

Result<model::MailMessage> build_message_detail(std::string_view raw, model::MailSummary summary,
                                                const std::optional<FetchedImageMap>& fetched) {
    auto message = parse_mime_message(raw);
    if (!message) return fail(kUnreadableMessage);
    const BodyLists lists = body_lists(message.get());
    const auto html = html_source(lists);

    model::MailMessage m;
    if (!lists.text.empty() && mime_kind(lists.text.front()) == "text/plain")
        m.text = part_text(lists.text.front());
    else if (html)
        m.text = html::html_to_text(*html);
    if (html) {
        bool blocked = false;
        m.html = sanitize_message_html(*html, cid_images(message.get(), *html), fetched, blocked);
        m.remote_images_blocked = blocked;
    }
    for (auto& entry : list_attachments(lists, html)) m.attachments.push_back(std::move(entry.info));
    if (lists.parts_unread) {
        // Said after what could be read, in both forms the view may show.
        m.text += m.text.empty() ? "" : "\n\n";
        m.text += kPartsNestedTooDeep;
        if (m.html) *m.html += std::string("<p>") + kPartsNestedTooDeep + "</p>";
    }

    GMimeObject* object = GMIME_OBJECT(message.get());
    if (auto id = last_id(g_mime_object_get_header(object, "Message-ID"))) m.message_id = normalize_message_id(*id);
    if (summary.message_id.empty()) summary.message_id = m.message_id;
    m.summary = std::move(summary);
    m.to = addresses(g_mime_message_get_to(message.get()));
    m.cc = addresses(g_mime_message_get_cc(message.get()));
    m.reply_to = addresses(g_mime_message_get_reply_to(message.get()));
    if (const char* refs = g_mime_object_get_header(object, "References")) {
        std::string_view rest = refs;
        while (!rest.empty()) {
            auto start = rest.find_first_not_of(" \t\r\n");
            if (start == std::string_view::npos) break;
            auto end = rest.find_first_of(" \t\r\n", start);
            m.references.push_back(normalize_message_id(rest.substr(start, end - start)));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        }
    }
    return m;
}

namespace {

// The attachment at `index` of the message parsed from `raw`, handed to
// `use` with its part while the parse lives.
template <typename Use>
auto with_attachment(std::string_view raw, std::uint32_t index, Use use) -> decltype(use(AttachmentEntry{})) {
    auto message = parse_mime_message(raw);
    if (!message) return fail(kUnreadableMessage);
    const BodyLists lists = body_lists(message.get());
    auto entries = list_attachments(lists, html_source(lists));
    if (index >= entries.size()) return fail(kAttachmentNotFound);
    return use(std::move(entries[index]));
}

}  // namespace

Result<AttachmentBytes> find_attachment(std::string_view raw, std::uint32_t index) {
    return with_attachment(raw, index, [](AttachmentEntry entry) -> Result<AttachmentBytes> {
        const char* charset = g_mime_object_get_content_type_parameter(entry.part, "charset");
        return AttachmentBytes{std::move(entry.info.filename), part_bytes(entry.part), str(charset)};
    });
}

Result<model::MailAttachment> find_attachment_info(std::string_view raw, std::uint32_t index) {
    return with_attachment(
        raw, index, [](AttachmentEntry entry) -> Result<model::MailAttachment> { return std::move(entry.info); });
}

Result<void> write_attachment(std::string_view raw, std::uint32_t index,
                              const std::function<bool(std::string_view)>& put) {
    return with_attachment(raw, index, [&](AttachmentEntry entry) -> Result<void> {
        bool refused = false;
        auto sink = sink_stream([&](std::string_view bytes) { return !refused && !(refused = !put(bytes)); });
        if (!write_part(entry.part, sink.get()) || refused) return fail(kAttachmentNotWritten);
        return {};
    });
}

std::vector<std::string> collect_remote_image_urls(std::string_view raw) {
    auto message = parse_mime_message(raw);
    if (!message) return {};
    auto html = html_source(body_lists(message.get()));
    return html ? remote_image_urls(*html) : std::vector<std::string>{};
}

namespace {

bool has_attachment(GMimeMessage* message) {
    // Depth first without recursion: a message may nest a thousand levels.
    std::vector<GMimeObject*> pending;
    if (GMimeObject* root = g_mime_message_get_mime_part(message)) pending.push_back(root);
    while (!pending.empty()) {
        GMimeObject* part = pending.back();
        pending.pop_back();
        if (GMIME_IS_MULTIPART(part)) {
            for (int k = g_mime_multipart_get_count(GMIME_MULTIPART(part)); k-- > 0;)
                pending.push_back(g_mime_multipart_get_part(GMIME_MULTIPART(part), k));
            continue;
        }
        // The leaf as a body structure shows it: an embedded message is one
        // leaf, whose own parts are not looked at.
        net::imap::BodyStructure leaf;
        const std::string kind = mime_kind(part);
        const auto slash = kind.find('/');
        leaf.type = kind.substr(0, slash);
        if (slash != std::string::npos) leaf.subtype = kind.substr(slash + 1);
        if (GMimeContentType* type = g_mime_object_get_content_type(part))
            leaf.params = parameters(g_mime_content_type_get_parameters(type));
        if (const char* id = g_mime_object_get_header(part, "Content-ID")) leaf.id = id;
        if (GMimeContentDisposition* d = g_mime_object_get_content_disposition(part))
            leaf.disposition = net::imap::BodyDisposition{str(g_mime_content_disposition_get_disposition(d)),
                                                          parameters(g_mime_content_disposition_get_parameters(d))};
        if (body_has_attachment(leaf)) return true;
    }
    return false;
}

// The first address of the list as a summary's sender.
std::optional<model::MailAddress> first_address(InternetAddressList* list) {
    auto all = addresses(list);
    if (all.empty()) return std::nullopt;
    return std::move(all.front());
}

}  // namespace

bool message_has_attachment(std::string_view raw) {
    auto message = parse_mime_message(raw);
    return message && has_attachment(message.get());
}

RawSummaryFields read_summary_fields(std::string_view raw) {
    RawSummaryFields out;
    auto message = parse_mime_message(raw);
    if (!message) return out;
    GMimeObject* object = GMIME_OBJECT(message.get());
    if (const char* subject = g_mime_object_get_header(object, "Subject")) out.subject = decode_header_text(subject);
    if (auto from = first_address(g_mime_message_get_from(message.get())))
        out.from = std::move(*from);
    else if (auto sender = first_address(g_mime_message_get_sender(message.get())))
        out.from = std::move(*sender);
    if (const char* id = g_mime_object_get_header(object, "Message-ID")) {
        std::string trimmed(text::trim_unicode_space(text::utf8_lossy(id)));
        if (!trimmed.empty() && trimmed != "<>") out.message_id = normalize_message_id(trimmed);
    }
    out.has_attachments = has_attachment(message.get());
    return out;
}

std::string sanitize_file_name(std::string_view name) { return text::controls_to_blanks(name, "/\\:*?\"<>|"); }

}  // namespace kelo::mail

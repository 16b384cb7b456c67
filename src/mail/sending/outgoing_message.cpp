/*
 * Turns an account, a mail and its attachments into one formatted message and a separate envelope.
 * Texts from outside pass through small filters first: addresses are refused when malformed, while
 * bad message ids are dropped and subjects and names are cleaned. The MIME parts are then filled
 * with raw bytes, the transfer encoding is settled in one pass over the finished tree, and only
 * after that is the tree written out. The order matters: encoding must follow the last part added
 * and precede the writing. A bad address or a failed write gives an error and no partial message.
 */
#include "mail/sending/outgoing_message.h"

#include <fmt/format.h>

#include <algorithm>

#include "mail/messages/mime.h"
#include "platform/random.h"
#include "text/control_chars.h"
#include "text/unicode_space.h"
#include "text/utf8.h"

namespace kelo::mail {

namespace {

using platform::glib::Ref;

// Bytes from 0x80 up are accepted so that UTF-8 local parts pass; the parameter is unsigned
// because a signed char would make those bytes negative and fail the test. The dot is left out:
// the caller allows it and checks its position itself.
bool atom_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 ||
           std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// local@domain: a dot-atom local part and a domain of dot-separated labels.
bool plain_address(std::string_view a) {
    // Splitting at the last "@" makes "a@b@c" a local part "a@b", which then fails because "@" is
    // no atom character. Refusing an empty side here is also what allows front() and back() below.
    auto at = a.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == a.size() || !text::is_valid_utf8(a)) return false;
    std::string_view local = a.substr(0, at), domain = a.substr(at + 1);
    if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) return false;
    for (unsigned char c : local)
        if (c != '.' && !atom_char(c)) return false;
    if (domain.front() == '.' || domain.back() == '.' || domain.find("..") != std::string_view::npos) return false;
    // A single label is enough ("user@localhost" passes). Blanks and line breaks are refused here
    // as in the local part, so the address needs no further cleaning of them before it goes into a
    // header.
    for (unsigned char c : domain)
        if (!(c == '.' || c == '-' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c >= 0x80))
            return false;
    return true;
}

// The id's domain: after the last "@" of the account's address, when it is
// an ASCII host name; "localhost" otherwise.
std::string id_domain(std::string_view email) {
    // Takes the account's address untrimmed, hence the trim. Stricter than plain_address: a domain
    // with non-ASCII letters is fine for the sender but gives "localhost" here, which keeps the id
    // pure ASCII.
    auto at = email.rfind('@');
    if (at == std::string_view::npos) return "localhost";
    std::string_view d = text::trim_unicode_space(email.substr(at + 1));
    const bool ok = !d.empty() && std::all_of(d.begin(), d.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    });
    return ok ? std::string(d) : "localhost";
}

// "<id>" when the trimmed text is one message-id token (with or without its
// brackets); empty otherwise.
std::string message_id_token(std::string_view raw) {
    std::string_view v = text::trim_unicode_space(raw);
    // "abc@x" and "<abc@x>" both end as "<abc@x>". Two ids in one text, "<a> <b>", lose the outer
    // brackets and become "a> <b", which the loop refuses for its inner brackets and blank.
    if (v.size() >= 2 && v.front() == '<' && v.back() == '>') v = v.substr(1, v.size() - 2);
    if (v.empty()) return {};
    for (unsigned char c : v)
        if (c <= 0x20 || c >= 0x7F || c == '<' || c == '>') return {};
    return "<" + std::string(v) + ">";
}

// False for empty text, which is also how an attachment without a charset gets no charset
// parameter. "/" and ";" are not in the set, so a token cannot bring in a second subtype or a
// parameter.
bool mime_token(std::string_view t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("!#$&-^_.+").find(c) != std::string_view::npos;
    });
}

// "type/subtype" of a MIME type text, or application/octet-stream.
std::pair<std::string, std::string> content_type_of(std::string_view mime) {
    // Parameters are cut off: "text/plain; charset=x" gives "text" and "plain". With no ";" find
    // returns npos and substr keeps the whole text. The split is at the first slash, so "a/b/c"
    // leaves "b/c" as subtype, fails the token test and falls back.
    std::string_view v = text::trim_unicode_space(mime.substr(0, mime.find(';')));
    auto slash = v.find('/');
    if (slash != std::string_view::npos && mime_token(v.substr(0, slash)) && mime_token(v.substr(slash + 1)))
        return {std::string(v.substr(0, slash)), std::string(v.substr(slash + 1))};
    return {"application", "octet-stream"};
}

// The bytes as they are (GMime's set_text would convert them to a charset
// of its choice); the encoding is chosen when the message is encoded.
void set_content(GMimePart* part, std::string_view bytes) {
    // The part takes its own reference to the wrapper, and the wrapper to the stream, so both
    // outlive the local references dropped at return.
    Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
    Ref<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part, content.get());
}

// Text in its canonical form for mail: every line break CRLF.
std::string crlf_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A lone CR counts as a line break too. The LF of a CRLF pair is skipped, otherwise
        // "a\r\nb" would come out with two breaks; text already in CRLF passes unchanged.
        if (text[i] == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (text[i] == '\n') {
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

// The charset is only declared, nothing is converted: `body` must already be UTF-8.
Ref<GMimeObject> text_part(const std::string& body) {
    GMimeTextPart* part = g_mime_text_part_new_with_subtype("plain");
    g_mime_text_part_set_charset(part, "utf-8");
    set_content(GMIME_PART(part), crlf_lines(body));
    return Ref<GMimeObject>(GMIME_OBJECT(part));
}

// Unlike the text part, the data gets no line-break conversion, and base64 is fixed here instead
// of being left to the final encoding pass, so the receiver decodes exactly the bytes given.
Ref<GMimeObject> attachment_part(const OutgoingAttachment& a) {
    auto [type, subtype] = content_type_of(a.mime);
    GMimePart* part = g_mime_part_new_with_type(type.c_str(), subtype.c_str());
    if (mime_token(a.charset))
        g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", a.charset.c_str());
    set_content(part, a.data);
    g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
    g_mime_object_set_disposition(GMIME_OBJECT(part), "attachment");
    g_mime_part_set_filename(part, clean_attachment_name(a.filename).c_str());
    return Ref<GMimeObject>(GMIME_OBJECT(part));
}

}  // namespace

// Serves the sender and each recipient alike. The address is checked and never repaired beyond its
// edges, whereas a display name cannot fail: its control characters just become blanks.
Result<Mailbox> parse_mailbox_address(std::string_view name, std::string_view email) {
    Mailbox box;
    box.email = std::string(text::trim_unicode_space(email));
    if (!plain_address(box.email)) return fail("Endereço de e-mail inválido: " + box.email);
    box.name = text::controls_to_blanks(text::trim_unicode_space(name));
    return box;
}

std::string clean_attachment_name(std::string_view name) {
    // Whole UTF-8 sequences: removing them cannot join the bytes around them
    // into another character.
    static constexpr std::string_view kBidi[] = {"\u200E", "\u200F", "\u061C", "\u202A", "\u202B", "\u202C",
                                                 "\u202D", "\u202E", "\u2066", "\u2067", "\u2068", "\u2069"};
    std::string out = text::controls_to_blanks(name);
    // After an erase the search resumes at the same position, because a mark that followed
    // directly has moved there.
    for (auto bidi : kBidi)
        for (auto at = out.find(bidi); at != std::string::npos; at = out.find(bidi, at)) out.erase(at, bidi.size());
    std::string trimmed(text::trim_unicode_space(out));
    // The cut can leave a blank at the end, so the name is trimmed again: 199 letters, a blank and
    // more text are cut to 200 bytes and end as the 199 letters. The marks go before the first
    // trim for a like reason, as a blank behind one only then reaches the edge.
    trimmed.resize(text::utf8_prefix_length(trimmed, 200));
    trimmed = std::string(text::trim_unicode_space(trimmed));
    return trimmed.empty() ? "anexo" : trimmed;
}

Result<OutgoingMessage> build_outgoing_message(const model::MailAccount& account, const model::OutgoingMail& mail,
                                               const std::vector<OutgoingAttachment>& attachments) {
    if (mail.to.empty() && mail.cc.empty() && mail.bcc.empty()) return fail("Informe ao menos um destinatário.");
    auto sender = parse_mailbox_address(account.display_name, account.email);
    if (!sender) return fail(sender.error());
    ensure_gmime();

    OutgoingMessage out;
    out.sender = sender->email;
    out.message_id = "<" + platform::uuid_v4() + "@" + id_domain(account.email) + ">";

    // TRUE gives the usual headers a fixed, conventional order, whatever the order of the calls
    // below. `object` is the same message under its base type, not a second reference.
    Ref<GMimeMessage> message(g_mime_message_new(TRUE));
    GMimeObject* object = GMIME_OBJECT(message.get());
    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, sender->name.c_str(), sender->email.c_str());
    g_mime_message_set_subject(message.get(), text::controls_to_blanks(mail.subject).c_str(), "utf-8");
    // GMime wants the id without brackets and writes them itself; out.message_id keeps them.
    g_mime_message_set_message_id(message.get(), out.message_id.substr(1, out.message_id.size() - 2).c_str());
    {
        GDateTime* now = g_date_time_new_now_local();
        g_mime_message_set_date(message.get(), now);
        g_date_time_unref(now);
    }
    struct Kind {
        const std::vector<model::MailAddress>* list;
        GMimeAddressType header;  // Bcc goes to the envelope only
        bool in_header;
    } kinds[] = {{&mail.to, GMIME_ADDRESS_TYPE_TO, true},
                 {&mail.cc, GMIME_ADDRESS_TYPE_CC, true},
                 {&mail.bcc, GMIME_ADDRESS_TYPE_BCC, false}};
    // The array's order is the order of the envelope's recipients. One bad address in any list
    // fails the whole mail, and an address listed twice is entered twice.
    for (const auto& kind : kinds) {
        for (const auto& a : *kind.list) {
            auto box = parse_mailbox_address(a.name, a.email);
            if (!box) return fail(box.error());
            // A Bcc address is checked and put in the envelope like the others, but skips the
            // header.
            if (kind.in_header)
                g_mime_message_add_mailbox(message.get(), kind.header, box->name.c_str(), box->email.c_str());
            out.recipients.push_back(box->email);
        }
    }

    std::vector<std::string> references;
    for (const auto& r : mail.references)
        if (auto id = message_id_token(r); !id.empty()) references.push_back(std::move(id));
    if (mail.in_reply_to) {
        if (auto id = message_id_token(*mail.in_reply_to); !id.empty()) {
            g_mime_object_set_header(object, "In-Reply-To", id.c_str(), nullptr);
            // The message answered closes the chain unless already in it: references <a> <b> with
            // a reply to <c> give "<a> <b> <c>", with a reply to <b> they stay as they are.
            if (std::find(references.begin(), references.end(), id) == references.end()) references.push_back(id);
        }
    }
    if (!references.empty()) {
        std::string joined;
        for (const auto& r : references) joined += (joined.empty() ? "" : " ") + r;
        g_mime_object_set_header(object, "References", joined.c_str(), nullptr);
    }

    if (attachments.empty()) {
        g_mime_message_set_mime_part(message.get(), text_part(mail.body).get());
    } else {
        // The text goes in first, since mail readers take the first part of a multipart/mixed as
        // the body.
        Ref<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
        g_mime_multipart_add(mixed.get(), text_part(mail.body).get());
        for (const auto& a : attachments) g_mime_multipart_add(mixed.get(), attachment_part(a).get());
        g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
    }
    // 7-bit safe for every server: 8-bit text goes quoted-printable or base64.
    g_mime_object_encode(object, GMIME_ENCODING_CONSTRAINT_7BIT);

    // A copy of the default options, so that the CRLF setting applies to this message alone and
    // not to other users of GMime in the process.
    GMimeFormatOptions* options = g_mime_format_options_clone(nullptr);
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    Ref<GMimeStream> stream(g_mime_stream_mem_new());
    const gssize written = g_mime_object_write_to_stream(object, options, stream.get());
    g_mime_format_options_free(options);
    if (written < 0) return fail("Não consegui montar a mensagem: falha ao escrever a mensagem");
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
    // The byte array belongs to the stream and goes with it at return, so its bytes are copied
    // out.
    out.bytes.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
    return out;
}

}  // namespace kelo::mail

#include "calendar/multistatus.h"

#include "net/http_status.h"
#include "text/ascii.h"

#include <libxml/parser.h>

#include <memory>
#include <mutex>

namespace kelo::calendar {

namespace {

constexpr std::string_view kInvalidXml = "O Google Agenda respondeu um XML inválido.";

std::string_view as_view(const xmlChar* s) {
    return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view{};
}

bool is_element(const xmlNode* n, std::string_view ns, std::string_view name) {
    return n->type == XML_ELEMENT_NODE && as_view(n->name) == name && n->ns && as_view(n->ns->href) == ns;
}

// Pre-order walk over `root` and its descendants.
template <class Visit>
void walk(const xmlNode* root, Visit&& visit) {
    for (const xmlNode* n = root; n;) {
        visit(n);
        if (n->children) {
            n = n->children;
            continue;
        }
        while (n && n != root && !n->next) n = n->parent;
        if (!n || n == root) break;
        n = n->next;
    }
}

// The text directly inside `e` before its first child element (CDATA
// included); none when there is none.
std::optional<std::string> element_text(const xmlNode* e) {
    if (!e) return std::nullopt;
    std::string out;
    bool any = false;
    for (const xmlNode* c = e->children; c && c->type != XML_ELEMENT_NODE; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            out += as_view(c->content);
            any = true;
        }
    }
    if (!any) return std::nullopt;
    return out;
}

std::string trimmed_text(const xmlNode* e) { return std::string(text::trim_ascii(element_text(e).value_or(""))); }

bool holds_any(const xmlNode* e, std::string_view ns, std::initializer_list<std::string_view> names) {
    bool found = false;
    walk(e, [&](const xmlNode* n) {
        for (auto name : names) found = found || is_element(n, ns, name);
    });
    return found;
}

void read_prop(const xmlNode* prop, DavResponse& r) {
    r.etag = trimmed_text(find_dav_element(prop, kDavNs, "getetag"));
    r.calendar_data = trimmed_text(find_dav_element(prop, kCalDavNs, "calendar-data"));
    r.display_name = trimmed_text(find_dav_element(prop, kDavNs, "displayname"));
    r.color = trimmed_text(find_dav_element(prop, kAppleIcalNs, "calendar-color"));
    const xmlNode* type = find_dav_element(prop, kDavNs, "resourcetype");
    r.is_calendar = type && find_dav_element(type, kCalDavNs, "calendar");
    const xmlNode* privileges = find_dav_element(prop, kDavNs, "current-user-privilege-set");
    r.writable = privileges && holds_any(privileges, kDavNs, {"all", "write", "write-content"});
}

DavResponse read_response(const xmlNode* response) {
    DavResponse r;
    r.href = trimmed_text(find_dav_element(response, kDavNs, "href"));
    const std::string status = trimmed_text(find_dav_element(response, kDavNs, "status"));
    r.ok = status.empty() || status.find(" 200") != std::string::npos;
    for (const xmlNode* c = response->children; c; c = c->next)
        if (is_element(c, kDavNs, "status"))
            r.status = static_cast<int>(net::status_line_code(trimmed_text(c)).value_or(0));
    walk(response, [&](const xmlNode* n) {
        if (n->type != XML_ELEMENT_NODE || as_view(n->name) != "propstat") return;
        const std::string ps = trimmed_text(find_dav_element(n, kDavNs, "status"));
        if (ps.find(" 200") == std::string::npos) return;
        r.ok_propstat = true;
        const xmlNode* prop = find_dav_element(n, kDavNs, "prop");
        if (!prop) return;
        read_prop(prop, r);
    });
    return r;
}

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct CtxtFree {
    void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};

// A document type declaration stops the parse where it stands, before any
// of its declarations is read.
void refuse_doctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* ctxt = static_cast<xmlParserCtxt*>(ctx);
    ctxt->wellFormed = 0;
    xmlStopParser(ctxt);
}

std::unique_ptr<xmlDoc, DocFree> parse_xml(std::string_view body) {
    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });
    std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
    if (!ctxt || !ctxt->sax) return nullptr;
    ctxt->sax->internalSubset = refuse_doctype;
    ctxt->sax->externalSubset = refuse_doctype;
    // Without XML_PARSE_NOENT, XML_PARSE_DTDLOAD or XML_PARSE_HUGE: no entity
    // is substituted, no DTD loaded and libxml2's size limits stay.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    std::unique_ptr<xmlDoc, DocFree> doc(
        xmlCtxtReadMemory(ctxt.get(), body.data(), static_cast<int>(body.size()), nullptr, nullptr, options));
    if (!doc || !ctxt->wellFormed || doc->intSubset || doc->extSubset) return nullptr;
    return doc;
}

}  // namespace

bool dav_member_removed(const DavResponse& response) {
    return response.status != 0 && (response.status < 200 || response.status > 299) && !response.ok_propstat;
}

const xmlNode* find_dav_element(const xmlNode* element, std::string_view ns, std::string_view name) {
    const xmlNode* found = nullptr;
    if (!element) return nullptr;
    walk(element, [&](const xmlNode* n) {
        if (!found && is_element(n, ns, name)) found = n;
    });
    return found;
}

std::expected<Multistatus, CalSourceError> parse_multistatus(std::string_view body) {
    if (body.size() > kMaxMultistatusBytes)
        return std::unexpected(CalSourceError::other_error(std::string(kInvalidXml)));
    auto doc = parse_xml(body);
    const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!root) return std::unexpected(CalSourceError::other_error(std::string(kInvalidXml)));
    Multistatus out;
    if (const xmlNode* token = find_dav_element(root, kDavNs, "sync-token")) {
        if (auto t = element_text(token)) out.sync_token = std::string(text::trim_ascii(*t));
    }
    walk(root, [&](const xmlNode* n) {
        if (n != root && is_element(n, kDavNs, "response")) out.responses.push_back(read_response(n));
    });
    return out;
}

}  // namespace kelo::calendar

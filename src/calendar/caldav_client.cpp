#include "calendar/caldav_client.h"

#include "calendar/dav_text.h"
#include "calendar/ics_reader.h"
#include "calendar/ics_series.h"
#include "calendar/time_text.h"
#include "calendar/zone_names.h"
#include "calendar/zone_vtimezone.h"
#include "net/http_status.h"
#include "net/retry_after.h"
#include "net/url.h"
#include "text/ascii.h"
#include "text/base64.h"
#include "text/control_chars.h"
#include "text/percent.h"
#include "text/rfc3339.h"
#include "text/unicode_space.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace kelo::calendar {

namespace {

constexpr std::string_view kRefusedPassword =
    "O Google recusou a senha de app do e-mail. Atualize a senha na conta de e-mail e tente de novo.";
constexpr std::string_view kBadCalendarId = "O id da agenda é inválido.";
constexpr std::string_view kBadUser = "O e-mail da conta é inválido.";
constexpr std::string_view kInsecureBase = "O endereço do Google Agenda precisa usar HTTPS.";
constexpr std::string_view kForeignHref = "O Google Agenda indicou um endereço de outro servidor, que não segui.";
constexpr std::string_view kBadHeader =
    "Um cabeçalho do pedido ao Google Agenda tem caractere de controle; o pedido não foi enviado.";
constexpr std::string_view kBadMethod = "Método HTTP inválido.";
constexpr std::string_view kXmlContentType = "application/xml; charset=utf-8";
constexpr std::string_view kXmlDeclaration = R"(<?xml version="1.0" encoding="utf-8"?>)";

CalSourceError other(std::string_view text) { return CalSourceError::other_error(std::string(text)); }

// The origin that credentials may go to: the base URL's, when it is https or
// http on a loopback host.
std::optional<net::Origin> trusted_origin(const CalDavConnection& c) {
    if (!net::is_secure_url(c.base_url)) return std::nullopt;
    return net::url_origin(c.base_url);
}

std::expected<void, CalSourceError> check_url(const CalDavConnection& c, std::string_view url) {
    auto trusted = trusted_origin(c);
    if (!trusted) return std::unexpected(other(kInsecureBase));
    if (net::url_origin(url) != trusted) return std::unexpected(other(kForeignHref));
    return {};
}

bool valid_method(std::string_view method) {
    return !method.empty() && std::all_of(method.begin(), method.end(), text::is_http_token_char);
}

std::expected<void, CalSourceError> map_status(const CalDavReply& reply) {
    const long s = reply.status;
    if (net::is_success(s)) return {};
    if (s == 401) return std::unexpected(other(kRefusedPassword));
    if ((s == 403 || s == 409) && reply.body.find("valid-sync-token") != std::string::npos)
        return std::unexpected(CalSourceError{CalSourceError::Kind::SyncReset, {}});
    if (s == 404) return std::unexpected(CalSourceError{CalSourceError::Kind::NotFound, {}});
    if (s == 410) return std::unexpected(CalSourceError{CalSourceError::Kind::SyncReset, {}});
    auto failed =
        CalSourceError::other_error(fmt::format("O Google Agenda respondeu {} {}.", s, net::reason_phrase(s)));
    failed.server_fault = s >= 500 && s <= 599;
    return std::unexpected(std::move(failed));
}

// How long a request may take: the connection's timeout in all, or, for a
// listing, that much silence (and its listing limit in all).
enum class Limit { Whole, Silence };

using Clock = std::chrono::steady_clock;

// What the server asks of a request it refused as too many: the wait, when
// it says one.
std::optional<std::chrono::seconds> asked_wait(const net::HttpResponse& resp) {
    if (resp.status != 429 && resp.status != 503) return std::nullopt;
    auto value = resp.headers.get("retry-after");
    if (!value) return std::nullopt;
    return net::retry_after_wait(*value, std::chrono::system_clock::now());
}

// One send of `req` once a place at the server is free; the place is given
// back when the answer is in.
std::expected<net::HttpResponse, net::HttpError> send_in_turn(const CalDavConnection& c, const net::HttpRequest& req,
                                                              Clock::time_point deadline) {
    if (!c.gate->enter(deadline, c.cancel.get())) {
        const bool cancelled = c.cancel && c.cancel->cancelled();
        return std::unexpected(
            net::HttpError{cancelled ? net::HttpError::Kind::Cancelled : net::HttpError::Kind::Timeout,
                           cancelled ? "pedido cancelado" : "o servidor pediu para esperar e o tempo do pedido acabou",
                           0,
                           {}});
    }
    auto resp = c.http.send(req);
    c.gate->leave();
    return resp;
}

// Sends `req` until the server no longer asks to wait, or may not be
// waited for any more: a wait that would outlast the request, or that is
// longer than a request may stay silent, is not waited, and that refusal is
// the answer.
std::expected<net::HttpResponse, net::HttpError> send_obeying_waits(const CalDavConnection& c, net::HttpRequest& req,
                                                                    Clock::time_point deadline) {
    for (int attempt = 1;; ++attempt) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        req.total_timeout = std::max(left, std::chrono::milliseconds{1});
        auto resp = send_in_turn(c, req, deadline);
        if (!resp) return resp;
        if (resp->status == 429 || resp->status == 503) {
            c.gate->slow_down();
        } else if (net::is_success(resp->status)) {
            c.gate->speed_up();
        }
        const auto wait = asked_wait(*resp);
        if (!wait || attempt >= kCalDavAttempts || *wait > c.timeout || *wait >= deadline - Clock::now()) return resp;
        const auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(*wait);
        const bool waited = c.cancel ? c.cancel->sleep_for(pause) : (std::this_thread::sleep_for(pause), true);
        if (!waited) return resp;
    }
}

// The answer whatever its status; fails only when nothing was sent or no
// answer came.
std::expected<CalDavReply, CalSourceError> send(const CalDavConnection& c, std::string_view method,
                                                std::string_view url, std::optional<std::string_view> depth,
                                                const CalDavHeaders& headers, std::optional<std::string_view> body,
                                                Limit limit = Limit::Whole) {
    if (!valid_method(method)) return std::unexpected(other(kBadMethod));
    if (auto ok = check_url(c, url); !ok) return std::unexpected(ok.error());
    net::HttpRequest req;
    req.method = std::string(method);
    req.url = std::string(url);
    req.headers.add("Authorization", "Basic " + text::base64_encode(c.username + ":" + c.password));
    if (depth) req.headers.add("Depth", std::string(*depth));
    for (const auto& [name, value] : headers) req.headers.add(name, value);
    for (const auto& [name, value] : req.headers.items)
        if (text::has_control_character(value)) return std::unexpected(other(kBadHeader));
    if (body) req.body = std::string(*body);
    if (limit == Limit::Silence) req.idle_timeout = c.timeout;
    req.max_redirects = 0;
    req.same_origin_redirects_only = true;
    req.max_body = kMaxMultistatusBytes;
    req.cancel = c.cancel;
    auto resp = send_obeying_waits(c, req, Clock::now() + (limit == Limit::Silence ? c.listing_limit : c.timeout));
    if (!resp) {
        return std::unexpected(CalSourceError::other_error(
            fmt::format("Não consegui falar com o Google Agenda ({}).", net::message_without_url(resp.error(), url))));
    }
    return CalDavReply{resp->status, resp->text(), resp->headers.get("etag")};
}

std::string prop_body(std::string_view root, std::string_view props, std::string_view rest) {
    return fmt::format(R"({}<c:{} xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"><d:prop>{}</d:prop>{}</c:{}>)",
                       kXmlDeclaration, root, props, rest, root);
}

}  // namespace

CalDavConnection caldav_client_new(std::string_view base_url, std::string_view username, std::string_view password) {
    net::HttpClientOptions options;
    options.default_total_timeout = kCalDavTimeout;
    return CalDavConnection{std::string(net::without_trailing_slashes(base_url)), std::string(username),
                            text::remove_unicode_space(password), net::HttpClient(options)};
}

std::expected<std::string, CalSourceError> caldav_path_segment(std::string_view id, std::string_view refusal) {
    if (id.empty() || id == "." || id == "..") return std::unexpected(other(refusal));
    return text::percent_encode_segment(id);
}

std::expected<std::string, CalSourceError> caldav_events_path(std::string_view calendar_id) {
    auto segment = caldav_path_segment(calendar_id, kBadCalendarId);
    if (!segment) return std::unexpected(segment.error());
    return fmt::format("/calendar/dav/{}/events/", *segment);
}

std::string caldav_url(const CalDavConnection& connection, std::string_view path) {
    return connection.base_url + std::string(path);
}

std::expected<std::string, CalSourceError> caldav_href_url(const CalDavConnection& connection,
                                                           std::string_view collection_url, std::string_view href) {
    auto url = net::resolve_url(collection_url, text::trim_ascii(href));
    if (!url) return std::unexpected(other(kForeignHref));
    if (auto ok = check_url(connection, *url); !ok) return std::unexpected(ok.error());
    return *url;
}

std::string caldav_time(std::string_view rfc3339) {
    auto t = text::read_rfc3339(rfc3339);
    if (!t || !in_written_range(*t)) return {};
    return write_ics_utc(*t);
}

namespace {

std::expected<CalDavReply, CalSourceError> mapped_request(const CalDavConnection& connection, std::string_view method,
                                                          std::string_view url, std::optional<std::string_view> depth,
                                                          const CalDavHeaders& headers,
                                                          std::optional<std::string_view> body, Limit limit) {
    auto reply = send(connection, method, url, depth, headers, body, limit);
    if (!reply) return reply;
    if (auto ok = map_status(*reply); !ok) return std::unexpected(ok.error());
    return reply;
}

}  // namespace

std::expected<CalDavReply, CalSourceError> caldav_request(const CalDavConnection& connection, std::string_view method,
                                                          std::string_view url, std::optional<std::string_view> depth,
                                                          const CalDavHeaders& headers,
                                                          std::optional<std::string_view> body) {
    return mapped_request(connection, method, url, depth, headers, body, Limit::Whole);
}

std::expected<Multistatus, CalSourceError> caldav_multistatus_request(const CalDavConnection& connection,
                                                                      std::string_view method, std::string_view url,
                                                                      std::optional<std::string_view> depth,
                                                                      std::optional<std::string_view> body) {
    auto reply = mapped_request(connection, method, url, depth, {{"Content-Type", std::string(kXmlContentType)}}, body,
                                Limit::Silence);
    if (!reply) return std::unexpected(reply.error());
    return parse_multistatus(reply->body);
}

std::expected<CalDavReply, CalSourceError> caldav_get(const CalDavConnection& connection, std::string_view url) {
    return caldav_request(connection, "GET", url, std::nullopt, {}, std::nullopt);
}

std::expected<PutOutcome, CalSourceError> caldav_put(const CalDavConnection& connection, std::string_view url,
                                                     std::string_view ics, const PutPrecondition& precondition) {
    CalDavHeaders headers{{"Content-Type", "text/calendar; charset=utf-8"}};
    if (precondition.create_only) headers.emplace_back("If-None-Match", "*");
    if (precondition.if_match) headers.emplace_back("If-Match", *precondition.if_match);
    auto reply = send(connection, "PUT", url, std::nullopt, headers, ics);
    if (!reply) return std::unexpected(reply.error());
    if (reply->status == 412) return PutOutcome::PreconditionFailed;
    if (auto ok = map_status(*reply); !ok) return std::unexpected(ok.error());
    return PutOutcome::Stored;
}

std::expected<void, CalSourceError> caldav_delete(const CalDavConnection& connection, std::string_view url) {
    auto reply = caldav_request(connection, "DELETE", url, std::nullopt, {}, std::nullopt);
    if (!reply) return std::unexpected(reply.error());
    return {};
}

std::string caldav_sync_collection_body(const std::optional<std::string>& sync_token) {
    return fmt::format(
        R"({}<d:sync-collection xmlns:d="DAV:"><d:sync-token>{}</d:sync-token><d:sync-level>1</d:sync-level>)"
        R"(<d:prop><d:getetag/></d:prop></d:sync-collection>)",
        kXmlDeclaration, xml_escape(sync_token.value_or("")));
}

std::string caldav_multiget_body(const std::vector<std::string>& hrefs) {
    std::string list;
    for (const auto& href : hrefs) list += "<d:href>" + xml_escape(href) + "</d:href>";
    return prop_body("calendar-multiget", "<d:getetag/><c:calendar-data/>", list);
}

std::string caldav_calendar_query_body(std::string_view start, std::string_view end, bool expand_series,
                                       std::string_view zone) {
    // RFC 4791 wants both bounds for an expansion and at least one for a
    // time range; a bound that did not read is left out rather than sent empty.
    std::string bounds;
    if (!start.empty()) bounds += fmt::format(R"( start="{}")", xml_escape(start));
    if (!end.empty()) bounds += fmt::format(R"( end="{}")", xml_escape(end));
    const std::string expand = expand_series && !start.empty() && !end.empty()
                                   ? fmt::format("<c:calendar-data><c:expand{}/></c:calendar-data>", bounds)
                                   : std::string("<c:calendar-data/>");
    const std::string range = bounds.empty() ? std::string() : fmt::format("<c:time-range{}/>", bounds);
    // The zone's lines keep their CRLF: a bare one would reach the server's
    // iCalendar reader as LF (XML normalises line ends).
    std::string timezone;
    if (!zone.empty()) {
        timezone = "<c:timezone>";
        for (char ch : xml_escape(zone)) ch == '\r' ? timezone += "&#13;" : timezone += ch;
        timezone += "</c:timezone>";
    }
    return prop_body("calendar-query", "<d:getetag/>" + expand,
                     fmt::format(R"(<c:filter><c:comp-filter name="VCALENDAR"><c:comp-filter name="VEVENT">{})"
                                 R"(</c:comp-filter></c:comp-filter></c:filter>{})",
                                 range, timezone));
}

std::expected<std::vector<model::CalendarChoice>, CalSourceError> caldav_list_calendars(
    const CalDavConnection& connection) {
    auto user = caldav_path_segment(connection.username, kBadUser);
    if (!user) return std::unexpected(user.error());
    const std::string body = fmt::format(
        R"({}<d:propfind xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav" xmlns:a="{}"><d:prop>)"
        R"(<d:displayname/><d:resourcetype/><a:calendar-color/><d:current-user-privilege-set/></d:prop></d:propfind>)",
        kXmlDeclaration, kAppleIcalNs);
    auto answer = caldav_multistatus_request(connection, "PROPFIND",
                                             caldav_url(connection, "/calendar/dav/" + *user + "/"), "1", body);
    if (!answer) return std::unexpected(answer.error());
    std::vector<model::CalendarChoice> out;
    for (const auto& r : answer->responses) {
        if (!r.is_calendar) continue;
        auto id = caldav_calendar_id_from_href(r.href);
        if (!id || id->empty()) continue;
        model::CalendarChoice choice;
        choice.id = *id;
        choice.name = r.display_name.empty() ? *id : r.display_name;
        choice.color = caldav_color(r.color);
        choice.writable = r.writable;
        out.push_back(std::move(choice));
    }
    return out;
}

namespace {

struct ViewWindow {
    SysSeconds from, to;
};

// The events of one calendar-query answer.
struct ViewAnswer {
    std::vector<RemoteEvent> events;
    // An expanded instance ended before it started: the server expanded the
    // series wrongly, and only its main event tells the instances' length.
    bool misexpanded = false;
};

// The reader writes days and instants in fixed widths: as texts they
// compare as the times do.
bool ends_before_start(const RemoteEvent& e) {
    return (e.start.date_time && e.end.date_time && *e.end.date_time < *e.start.date_time) ||
           (e.start.date && e.end.date && *e.end.date < *e.start.date);
}

// `expanded`: the answer to a query that asked for the expansion.
ViewAnswer read_view_answer(const Multistatus& answer, const std::optional<ViewWindow>& window, bool expanded) {
    ViewAnswer out;
    std::size_t expansion_budget = kMaxExpandedInstances;
    for (const auto& r : answer.responses) {
        if (!r.ok || r.href.empty() || r.calendar_data.empty()) continue;
        const std::string id = caldav_canonical_href(r.href);
        auto event = parse_ics_events(id, r.calendar_data);
        std::vector<RemoteEvent> events;
        if (event && event->recurring && window) {
            // The series as its main event: expanded here.
            auto instances = expand_ics_series(id, r.calendar_data, window->from, window->to, expansion_budget);
            if (instances) {
                expansion_budget -= std::min(expansion_budget, instances->size());
                events = std::move(*instances);
            } else {
                events.push_back(std::move(*event));
            }
        } else if (expanded || (!event && event.error() == IcsReadError::NoEvent)) {
            // Expanded by the server: its instances, and no main event. Each
            // VEVENT is one, also one without RECURRENCE-ID (which RFC 4791
            // does not ask of an instance: a server may leave it off the
            // first).
            events = parse_ics_instances(id, r.calendar_data);
            out.misexpanded = out.misexpanded || std::any_of(events.begin(), events.end(), ends_before_start);
        } else if (event) {
            events.push_back(std::move(*event));
        }
        for (auto& e : events)
            if (e.status != "cancelled") out.events.push_back(std::move(e));
    }
    return out;
}

}  // namespace

std::expected<std::vector<RemoteEvent>, CalSourceError> caldav_events_in_range(const CalDavConnection& connection,
                                                                               std::string_view calendar_id,
                                                                               std::string_view time_min,
                                                                               std::string_view time_max) {
    auto path = caldav_events_path(calendar_id);
    if (!path) return std::unexpected(path.error());
    const std::string url = caldav_url(connection, *path);
    const std::string start = caldav_time(time_min), end = caldav_time(time_max);
    std::optional<ViewWindow> window;
    if (!start.empty() && !end.empty())
        window = ViewWindow{*text::read_rfc3339(time_min), *text::read_rfc3339(time_max)};
    // Floating times are the user's clock times, as everywhere in the app. A
    // server that expands a series places them in the zone the query names
    // in CALDAV:timezone (RFC 4791 section 9.8), else as it likes (UTC, say,
    // which puts them hours off); the zone also decides which floating
    // events a time range selects. The element, with a VTIMEZONE of the
    // window, is the form RFC 4791 has every CalDAV server read; the
    // timezone-id of RFC 7809 only servers that announce it do. A server
    // that expands nothing answers series as stored, and this reader places
    // their floating times itself, as the sync's reader does.
    std::string zone;
    if (const date::time_zone* user = user_time_zone(); user && window)
        zone = zone_vcalendar(*user, window->from - date::days{1}, window->to + date::days{1});
    const CalDavHeaders headers{{"Content-Type", std::string(kXmlContentType)}};
    auto ask = [&](bool expand) {
        return send(connection, "REPORT", url, "1", headers, caldav_calendar_query_body(start, end, expand, zone));
    };
    auto read = [&](const std::expected<CalDavReply, CalSourceError>& reply,
                    bool expanded) -> std::expected<ViewAnswer, CalSourceError> {
        if (!reply) return std::unexpected(reply.error());
        if (auto ok = map_status(*reply); !ok) return std::unexpected(ok.error());
        auto answer = parse_multistatus(reply->body);
        if (!answer) return std::unexpected(answer.error());
        return read_view_answer(*answer, window, expanded);
    };
    // A server that fails on the expansion (a 5xx) or gets it wrong is asked
    // once more, without it: its series then come as their main events,
    // expanded here.
    bool expanding = window.has_value();
    auto reply = ask(expanding);
    if (expanding && reply && reply->status >= 500 && reply->status <= 599) {
        expanding = false;
        reply = ask(false);
    }
    auto answer = read(reply, expanding);
    if (expanding && answer && answer->misexpanded) answer = read(ask(false), false);
    if (!answer) return std::unexpected(answer.error());
    return std::move(answer->events);
}

}  // namespace kelo::calendar

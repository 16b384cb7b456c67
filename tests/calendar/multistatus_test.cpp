// Reading WebDAV multistatus answers, and the small CalDAV texts beside it.
#include "calendar/multistatus.h"
#include "calendar/dav_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kelo::calendar {
namespace {

const std::string kInvalid = "O Google Agenda respondeu um XML inválido.";

// `ok` and `ok_propstat` alike unless `status` (the response's own) is set.
DavResponse response(std::string href, bool ok, std::string etag = "", std::string data = "", int status = 0) {
    DavResponse r;
    r.href = std::move(href);
    r.ok = ok;
    r.ok_propstat = ok;
    r.status = status;
    r.etag = std::move(etag);
    r.calendar_data = std::move(data);
    return r;
}

TEST(Multistatus, Documents) {
    struct Case {
        std::string name;
        std::string body;
        Multistatus result;
    };
    const Case cases[] = {
        {"sync-collection",
         R"(<?xml version="1.0" encoding="UTF-8"?>
<d:multistatus xmlns:d="DAV:" xmlns:cal="urn:ietf:params:xml:ns:caldav">
 <d:response>
  <d:href>/calendar/dav/a%40b.com/events/one.ics</d:href>
  <d:propstat><d:status>HTTP/1.1 200 OK</d:status><d:prop><d:getetag>"63851"</d:getetag></d:prop></d:propstat>
 </d:response>
 <d:response><d:href>/calendar/dav/a%40b.com/events/gone.ics</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>
 <d:response><d:href> /calendar/dav/a%40b.com/events/ </d:href>
  <d:propstat><d:prop><d:getetag/></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
 <d:sync-token> https://www.google.com/calendar/dav/a%40b.com/events/sync/Ej8KPgo8 </d:sync-token>
</d:multistatus>)",
         {{response("/calendar/dav/a%40b.com/events/one.ics", true, "\"63851\""),
           response("/calendar/dav/a%40b.com/events/gone.ics", false, "", "", 404),
           response("/calendar/dav/a%40b.com/events/", true)},
          "https://www.google.com/calendar/dav/a%40b.com/events/sync/Ej8KPgo8"}},
        {"other prefixes, CDATA, entities, 200 then 404",
         R"(<D:multistatus xmlns:D="DAV:"><D:response><D:href>/e/a&amp;b.ics</D:href>
<D:propstat><D:prop><D:getetag>"1"</D:getetag></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>
<D:propstat><D:prop><C:calendar-data xmlns:C="urn:ietf:params:xml:ns:caldav"/></D:prop>
<D:status>HTTP/1.1 404 Not Found</D:status></D:propstat></D:response>
<response xmlns="DAV:"><href>/e/b.ics</href><propstat><prop><getetag>&quot;2&quot;</getetag>
<calendar-data xmlns="urn:ietf:params:xml:ns:caldav"><![CDATA[BEGIN:VCALENDAR
END:VCALENDAR]]></calendar-data></prop><status>HTTP/1.1 200 OK</status></propstat></response>
<D:sync-token>   </D:sync-token></D:multistatus>)",
         {{response("/e/a&b.ics", true, "\"1\""),
           response("/e/b.ics", true, "\"2\"", "BEGIN:VCALENDAR\nEND:VCALENDAR")},
          ""}},
        {"404 first, foreign response, propstat in any namespace",
         R"(<m xmlns:d="DAV:" xmlns:x="urn:x"><x:response><d:href>/not/read</d:href></x:response>
<d:response><d:href>/e/c.ics</d:href>
<d:propstat><d:prop><cal:calendar-data xmlns:cal="urn:ietf:params:xml:ns:caldav"/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>
<x:propstat><d:prop><d:getetag>"3"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></x:propstat>
<d:propstat><d:prop><d:getetag>"4"</d:getetag></d:prop></d:propstat>
</d:response></m>)",
         {{[] {
              auto r = response("/e/c.ics", false, "\"3\"");
              r.ok_propstat = true;  // the 200 propstat after the 404 one
              return r;
          }()},
          std::nullopt}},
        {"own status beside a 200 propstat",
         R"(<d:multistatus xmlns:d="DAV:"><d:response><d:href>/e/d.ics</d:href>
<d:propstat><d:prop><d:getetag>"5"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>
<d:status>HTTP/1.1 404 Not Found</d:status></d:response></d:multistatus>)",
         {{response("/e/d.ics", true, "\"5\"", "", 404)}, std::nullopt}},
    };
    for (const auto& c : cases) {
        auto got = parse_multistatus(c.body);
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.result) << c.name;
    }
}

TEST(Multistatus, RemovedMembers) {
    struct Case {
        int status;
        bool ok_propstat;
        bool removed;
    };
    const Case cases[] = {{404, false, true},  {410, false, true}, {404, true, false},
                          {200, false, false}, {0, false, false},  {0, true, false}};
    for (const auto& c : cases) {
        DavResponse r;
        r.status = c.status;
        r.ok_propstat = c.ok_propstat;
        EXPECT_EQ(dav_member_removed(r), c.removed) << c.status << " " << c.ok_propstat;
    }
}

TEST(Multistatus, CalendarListing) {
    const std::string body = R"(<multistatus xmlns="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav"
 xmlns:A="http://apple.com/ns/ical/">
<response><href>/calendar/dav/team%20a/events/</href><propstat><prop>
 <displayname> Equipe A </displayname><A:calendar-color>#9FE1E7FF</A:calendar-color>
 <resourcetype><collection/><C:calendar/></resourcetype>
 <current-user-privilege-set><privilege><read/></privilege><privilege><write-content/></privilege></current-user-privilege-set>
</prop><status>HTTP/1.1 200 OK</status></propstat></response>
<response><href>/calendar/dav/feriados/events/</href><propstat><prop>
 <displayname>Feriados</displayname><resourcetype><collection/><C:calendar/></resourcetype>
 <current-user-privilege-set><privilege><read/></privilege><privilege><C:write/></privilege></current-user-privilege-set>
</prop><status>HTTP/1.1 200 OK</status></propstat></response>
<response><href>/calendar/dav/x/inbox/</href><propstat><prop><resourcetype><collection/></resourcetype>
</prop><status>HTTP/1.1 200 OK</status></propstat></response>
</multistatus>)";
    auto got = parse_multistatus(body);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->responses.size(), 3u);
    const auto& a = got->responses[0];
    EXPECT_EQ(a.display_name, "Equipe A");
    EXPECT_EQ(a.color, "#9FE1E7FF");
    EXPECT_TRUE(a.is_calendar && a.writable);
    EXPECT_EQ(caldav_calendar_id_from_href(a.href), "team a");
    EXPECT_TRUE(got->responses[1].is_calendar);
    EXPECT_FALSE(got->responses[1].writable);  // a write privilege outside DAV: does not count
    EXPECT_FALSE(got->responses[2].is_calendar);
}

TEST(Multistatus, RefusedDocuments) {
    const std::string cases[] = {
        "não é XML",
        "",
        "<d:multistatus xmlns:d=\"DAV:\"><d:response></d:multistatus>",
        // No DTD is read and no entity defined in one is expanded.
        R"(<?xml version="1.0"?><!DOCTYPE m [<!ENTITY x "expanded">]><m xmlns="DAV:"><sync-token>&x;</sync-token></m>)",
        R"(<!DOCTYPE m SYSTEM "file:///etc/passwd"><m xmlns="DAV:"/>)",
        R"(<!DOCTYPE m [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]><m>&b;</m>)",
        // An entity without a DTD is no well-formed XML, never looked up.
        R"(<m xmlns="DAV:"><sync-token>&xxe;</sync-token></m>)",
        "<m xmlns=\"DAV:\"><sync-token>" + std::string(kMaxMultistatusBytes, 'a') + "</sync-token></m>",
    };
    for (const auto& body : cases) {
        auto got = parse_multistatus(body);
        ASSERT_FALSE(got) << body.substr(0, 80);
        EXPECT_EQ(got.error(), CalSourceError::other_error(kInvalid)) << body.substr(0, 80);
    }
}

TEST(DavText, Helpers) {
    struct Href {
        std::string href;
        std::optional<std::string> id;
    };
    const Href hrefs[] = {
        {"/calendar/dav/x/events/y.ics", "x"},  {"https://apidata.example/calendar/dav/a%40b.com/events/", "a@b.com"},
        {"/calendar/dav/x/", std::nullopt},     {"/calendar/dav/x/user/", std::nullopt},
        {"/caldav/v2/x/events/", std::nullopt}, {"/calendar/dav/%FF%FE/events/", std::nullopt},
        {"/calendar/dav/a%2/events/", "a%2"},
    };
    for (const auto& c : hrefs) EXPECT_EQ(caldav_calendar_id_from_href(c.href), c.id) << c.href;

    struct Color {
        std::string in, out;
    };
    const Color colors[] = {
        {"#9FE1E7FF", "#9FE1E7"}, {"#9FE1E7", "#9FE1E7"}, {"", ""}, {"#9FE1E\xC3\xA3", "#9FE1E\xC3\xA3"}};
    for (const auto& c : colors) EXPECT_EQ(caldav_color(c.in), c.out) << c.in;

    EXPECT_EQ(xml_escape("a & b < c > \"d\" 'e'"), "a &amp; b &lt; c &gt; &quot;d&quot; 'e'");
    RemoteEvent removed = caldav_removed_event("/e/x.ics");
    EXPECT_EQ(removed.id, "/e/x.ics");
    EXPECT_EQ(removed.status, "cancelled");
    EXPECT_TRUE(removed.start.empty() && removed.end.empty() && !removed.kelo_event_id && removed.summary.empty());
}

}  // namespace
}  // namespace kelo::calendar

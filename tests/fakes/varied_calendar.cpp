#include "fakes/varied_calendar.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace kelo::test {
namespace {

constexpr std::string_view kTitles[] = {"Reunião de orçamento",    "Visita técnica à obra", "Almoço com a diretoria",
                                        "Revisão trimestral",      "Férias coletivas",      "Treinamento de segurança",
                                        "Apresentação ao cliente", "Manutenção preventiva", "Café com a equipe",
                                        "Auditoria fiscal",        "Entrevista de seleção", "Inauguração da filial"};
constexpr std::string_view kPeople[] = {"João Conceição", "Maria Antônia Guimarães", "Ana Lúcia Brandão",
                                        "José Estêvão",   "Luís Gonçalves",          "Beatriz Simões"};
constexpr std::string_view kPlaces[] = {"Sala 3, São Paulo", "Escritório de Belém", "Auditório Ipê, Goiânia",
                                        "Lisboa, Avenida da Liberdade", "Chamada de vídeo"};

// One content line folded at 75 octets (RFC 5545), never inside a UTF-8
// sequence, ended by CRLF.
void line(std::string& out, std::string_view text) {
    std::size_t width = 75;
    while (text.size() > width) {
        std::size_t cut = width;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        out.append(text.substr(0, cut));
        out += "\r\n ";
        text.remove_prefix(cut);
        width = 74;
    }
    out.append(text);
    out += "\r\n";
}

std::string two(int n) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", n);
    return b;
}

std::string email_of(std::string_view name, int i) {
    std::string out;
    for (char c : name) {
        if (c == ' ')
            out += '.';
        else if (static_cast<unsigned char>(c) < 0x80)
            out += static_cast<char>(c | 0x20);
    }
    return out + std::to_string(i % 7) + "@exemplo.com.br";
}

// Numbers that look random but are the same for the same `i`.
std::uint32_t mix(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

void sao_paulo_zone(std::string& out) {
    for (auto l : {"BEGIN:VTIMEZONE", "TZID:America/Sao_Paulo", "BEGIN:STANDARD", "DTSTART:19700101T000000",
                   "TZOFFSETFROM:-0300", "TZOFFSETTO:-0300", "TZNAME:-03", "END:STANDARD", "END:VTIMEZONE"})
        line(out, l);
}

void lisbon_zone(std::string& out) {
    for (auto l :
         {"BEGIN:VTIMEZONE", "TZID:Europe/Lisbon", "BEGIN:STANDARD", "DTSTART:19701025T020000",
          "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU", "TZOFFSETFROM:+0100", "TZOFFSETTO:+0000", "TZNAME:WET",
          "END:STANDARD", "BEGIN:DAYLIGHT", "DTSTART:19700329T010000", "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU",
          "TZOFFSETFROM:+0000", "TZOFFSETTO:+0100", "TZNAME:WEST", "END:DAYLIGHT", "END:VTIMEZONE"})
        line(out, l);
}

}  // namespace

std::string varied_event_uid(int i) { return "gerado-" + std::to_string(i) + "@exemplo.com.br"; }
std::string varied_event_file(int i) { return "gerado-" + std::to_string(i) + ".ics"; }

std::string varied_vcalendar(int i) {
    const std::uint32_t r = mix(static_cast<std::uint32_t>(i) * 2654435761U + 17);
    const int month = 1 + static_cast<int>(r % 12);
    // Days that leave room for a week's step or three days in any month.
    const int day = 1 + static_cast<int>((r >> 4) % 21);
    const int hour = 7 + static_cast<int>((r >> 9) % 11);
    const std::string date = "2026" + two(month) + two(day);
    const std::string title = std::string(kTitles[(r >> 13) % 12]) + " nº " + std::to_string(i);
    const std::string place(kPlaces[(r >> 17) % 5]);
    const std::string stamp = "DTSTAMP:20251201T120000Z";
    const int kind = i % 5;

    std::string out;
    line(out, "BEGIN:VCALENDAR");
    line(out, "VERSION:2.0");
    line(out, "PRODID:-//Exemplo//Agenda gerada//PT");
    if (kind == 0) sao_paulo_zone(out);
    if (kind == 3) lisbon_zone(out);

    auto begin_event = [&] {
        line(out, "BEGIN:VEVENT");
        line(out, "UID:" + varied_event_uid(i));
        line(out, stamp);
        line(out, "SUMMARY:" + title);
    };
    begin_event();
    switch (kind) {
        case 0:  // timed, in São Paulo's zone
            line(out, "DTSTART;TZID=America/Sao_Paulo:" + date + "T" + two(hour) + "0000");
            line(out, "DTEND;TZID=America/Sao_Paulo:" + date + "T" + two(hour + 1) + "3000");
            line(out, "LOCATION:" + place);
            break;
        case 1: {  // all day, one to three days
            line(out, "DTSTART;VALUE=DATE:" + date);
            const int days = 1 + static_cast<int>((r >> 21) % 3);
            line(out, "DTEND;VALUE=DATE:2026" + two(month) + two(day + days));
            line(out, "TRANSP:TRANSPARENT");
            break;
        }
        case 2: {  // a meeting in UTC with an organizer and attendees
            line(out, "DTSTART:" + date + "T" + two(hour) + "3000Z");
            line(out, "DTEND:" + date + "T" + two(hour + 1) + "0000Z");
            const std::string_view organizer = kPeople[r % 6];
            line(out, "ORGANIZER;CN=\"" + std::string(organizer) + "\":mailto:" + email_of(organizer, i));
            const int guests = 2 + static_cast<int>((r >> 23) % 4);
            for (int g = 0; g < guests; ++g) {
                const std::string_view who = kPeople[(r + static_cast<std::uint32_t>(g) + 1) % 6];
                line(out, "ATTENDEE;CN=\"" + std::string(who) +
                              "\";ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:" + email_of(who, i + g));
            }
            line(out, "LOCATION:" + place);
            break;
        }
        case 3:  // a weekly series in Lisbon's zone
            line(out, "DTSTART;TZID=Europe/Lisbon:" + date + "T" + two(hour) + "0000");
            line(out, "DTEND;TZID=Europe/Lisbon:" + date + "T" + two(hour) + "4500");
            line(out, "RRULE:FREQ=WEEKLY;COUNT=" + std::to_string(4 + (r >> 25) % 20));
            break;
        default:  // timed in UTC with a long description
            line(out, "DTSTART:" + date + "T" + two(hour) + "1500Z");
            line(out, "DTEND:" + date + "T" + two(hour + 2) + "1500Z");
            line(out,
                 "DESCRIPTION:Pauta da reunião: orçamento do próximo exercício\\, contratação de "
                 "serviços e revisão dos prazos de entrega. Responsáveis: " +
                     std::string(kPeople[r % 6]) + " e " + std::string(kPeople[(r >> 3) % 6]) +
                     ". Levar os relatórios de avaliação e as notas fiscais.");
            break;
    }
    line(out, "END:VEVENT");
    if (kind == 3) {  // the second occurrence, moved an hour later
        line(out, "BEGIN:VEVENT");
        line(out, "UID:" + varied_event_uid(i));
        line(out, stamp);
        line(out, "SUMMARY:" + title + " (remarcada)");
        const std::string next = "2026" + two(month) + two(day + 7);
        line(out, "RECURRENCE-ID;TZID=Europe/Lisbon:" + next + "T" + two(hour) + "0000");
        line(out, "DTSTART;TZID=Europe/Lisbon:" + next + "T" + two(hour + 1) + "0000");
        line(out, "DTEND;TZID=Europe/Lisbon:" + next + "T" + two(hour + 1) + "4500");
        line(out, "END:VEVENT");
    }
    line(out, "END:VCALENDAR");
    return out;
}

}  // namespace kelo::test

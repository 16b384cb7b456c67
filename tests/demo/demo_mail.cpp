#include "demo_mail.h"

#include <array>
#include <ctime>
#include <initializer_list>
#include <string>

namespace kelo::demo {

namespace {

constexpr const char* kAna = "Ana Souza <ana@exemplo.com.br>";

// An RFC 5322 date `hours` before `now`, in Brasília's time (-03:00).
std::string date_before(std::chrono::system_clock::time_point now, int hours) {
    std::time_t t = std::chrono::system_clock::to_time_t(now - std::chrono::hours(hours) - std::chrono::hours(3));
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S -0300", &tm);
    return buf;
}

struct Mail {
    std::string from, to, subject;
    int hours_ago = 0;
    std::string id;
    std::string extra_headers;  // each ending in CRLF
    std::string content_type = "text/plain; charset=utf-8";
    std::string encoding = "8bit";
    std::string body;
};

std::string text(const Mail& m, const std::string& date) {
    return "From: " + m.from + "\r\nTo: " + m.to + "\r\nSubject: " + m.subject + "\r\nDate: " + date +
           "\r\nMessage-ID: <" + m.id + ">\r\n" + m.extra_headers +
           "MIME-Version: 1.0\r\nContent-Type: " + m.content_type + "\r\nContent-Transfer-Encoding: " + m.encoding +
           "\r\n\r\n" + m.body + "\r\n";
}

// A multipart/mixed body: a UTF-8 text, then base64 attachments given as
// (content type with its name, Content-Disposition's parameters, base64 lines).
std::string mixed(const std::string& body, std::initializer_list<std::array<std::string, 3>> parts) {
    std::string out =
        "--demo-parte\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + body +
        "\r\n";
    for (const auto& p : parts)
        out += "--demo-parte\r\nContent-Type: " + p[0] + "\r\nContent-Disposition: attachment; " + p[1] +
               "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + p[2] + "\r\n";
    return out + "--demo-parte--";
}

// A one-page PDF that says "Relatorio de dezembro" (its cross-reference table left out).
constexpr const char* kPdf =
    "JVBERi0xLjQKMSAwIG9iajw8L1R5cGUvQ2F0YWxvZy9QYWdlcyAyIDAgUj4+ZW5kb2JqCjIgMCBv\r\n"
    "Ymo8PC9UeXBlL1BhZ2VzL0tpZHNbMyAwIFJdL0NvdW50IDE+PmVuZG9iagozIDAgb2JqPDwvVHlw\r\n"
    "ZS9QYWdlL1BhcmVudCAyIDAgUi9NZWRpYUJveFswIDAgMzAwIDEwMF0vQ29udGVudHMgNCAwIFIv\r\n"
    "UmVzb3VyY2VzPDwvRm9udDw8L0YxIDUgMCBSPj4+Pj4+ZW5kb2JqCjQgMCBvYmo8PC9MZW5ndGgg\r\n"
    "NDQ+PnN0cmVhbQpCVCAvRjEgMTggVGYgMjAgNDAgVGQgKFJlbGF0b3JpbyBkZSBkZXplbWJybykg\r\n"
    "VGogRVQKZW5kc3RyZWFtCmVuZG9iago1IDAgb2JqPDwvVHlwZS9Gb250L1N1YnR5cGUvVHlwZTEv\r\n"
    "QmFzZUZvbnQvSGVsdmV0aWNhPj5lbmRvYmoKdHJhaWxlcjw8L1Jvb3QgMSAwIFI+PgolJUVPRgo=";

}  // namespace

void fill_mailbox(const test::DovecotServer& dovecot, std::chrono::system_clock::time_point now) {
    // Each message arrives (its file's time) at the moment of its Date.
    auto drop = [&dovecot, now](const Mail& m, const char* folder = "") {
        dovecot.drop_message(text(m, date_before(now, m.hours_ago)), folder, now - std::chrono::hours(m.hours_ago));
    };

    // A conversation: Caio asks, Ana answers (in Sent), Caio answers back.
    const std::string first = "orcamento-2027@acme.example", second = "orcamento-2027-ana@exemplo.com.br",
                      third = "orcamento-2027-caio@acme.example";
    drop({.from = "Caio Araújo <caio@acme.example>",
          .to = kAna,
          .subject = "=?UTF-8?Q?Reuni=C3=A3o_de_or=C3=A7amento_2027?=",
          .hours_ago = 50,
          .id = first,
          .body = "Olá, Ana!\r\n\r\nPodemos fechar o orçamento de 2027 na quinta-feira, às 10h?\r\n"
                  "Levo a planilha com as previsões de vendas.\r\n\r\nAbraço,\r\nCaio"});
    drop({.from = kAna,
          .to = "Caio Araújo <caio@acme.example>",
          .subject = "Re: =?UTF-8?Q?Reuni=C3=A3o_de_or=C3=A7amento_2027?=",
          .hours_ago = 48,
          .id = second,
          .extra_headers = "In-Reply-To: <" + first + ">\r\nReferences: <" + first + ">\r\n",
          .body = "Oi, Caio,\r\n\r\nQuinta às 10h está ótimo. Reservo a sala de reuniões.\r\n\r\nAna\r\n\r\n"
                  "> Podemos fechar o orçamento de 2027 na quinta-feira, às 10h?"},
         "Sent");
    drop({.from = "Caio Araújo <caio@acme.example>",
          .to = kAna,
          .subject = "Re: =?UTF-8?Q?Reuni=C3=A3o_de_or=C3=A7amento_2027?=",
          .hours_ago = 30,
          .id = third,
          .extra_headers = "In-Reply-To: <" + second + ">\r\nReferences: <" + first + "> <" + second + ">\r\n",
          .body = "Perfeito! Convidei também a Bia, do financeiro.\r\n\r\n> Quinta às 10h está ótimo."});

    // Attachments, with file names encoded as RFC 2231 asks.
    drop({.from = "Bia Lima <bia@acme.example>",
          .to = kAna,
          .subject = "=?UTF-8?Q?Relat=C3=B3rio_de_dezembro?=",
          .hours_ago = 3,
          .id = "relatorio-dez@acme.example",
          .content_type = "multipart/mixed; boundary=\"demo-parte\"",
          .body = mixed("Ana, segue o relatório de dezembro e a planilha de pedidos.\r\n\r\nObrigada!\r\nBia",
                        {{"application/pdf; name=\"relatorio-dezembro.pdf\"",
                          "filename*=UTF-8''relat%C3%B3rio-dezembro.pdf", kPdf},
                         {"text/csv; charset=utf-8; name=\"pedidos.csv\"", "filename=\"pedidos-novembro.csv\"",
                          "cGVkaWRvO2NsaWVudGU7dmFsb3IKMTAyNDtQYWRhcmlhIFPDo28gSm/Do287MS4yMzAsNTAKMTAy\r\n"
                          "NTtGYXJtw6FjaWEgQm9hIFNhw7pkZTs4NzAsMDAK"}})});

    // ISO-8859-1, quoted-printable.
    drop({.from = "=?ISO-8859-1?Q?Jo=E3o_Ara=FAjo?= <joao@fornecedor.example>",
          .to = kAna,
          .subject = "=?ISO-8859-1?Q?Cota=E7=E3o_de_embalagens_-_pre=E7os_v=E1lidos_at=E9_s=E1bado?=",
          .hours_ago = 7,
          .id = "cotacao-embalagens@fornecedor.example",
          .content_type = "text/plain; charset=iso-8859-1",
          .encoding = "quoted-printable",
          .body = "Prezada Ana,\r\n\r\nSegue a cota=E7=E3o solicitada:\r\n\r\n"
                  "- Caixa de papel=E3o 30x40: R$ 2,35\r\n- Fita adesiva refor=E7ada: R$ 7,90\r\n\r\n"
                  "Pre=E7os v=E1lidos at=E9 s=E1bado.\r\n\r\nAtenciosamente,\r\nJo=E3o"});

    // An HTML newsletter laid out in a wide table, with one remote image
    // (which the reader does not fetch until allowed).
    drop({.from = "Loja Exemplo <ofertas@loja.example>",
          .to = kAna,
          .subject = "=?UTF-8?Q?Promo=C3=A7=C3=B5es_de_Natal?=",
          .hours_ago = 12,
          .id = "natal@loja.example",
          .content_type = "text/html; charset=utf-8",
          .body = "<html><body style=\"font-family:sans-serif\"><table width=\"640\" style=\"border:1px solid #ddd\">"
                  "<tr><td style=\"background:#b22222;color:white;padding:16px\"><h1>Promoções de Natal</h1></td></tr>"
                  "<tr><td style=\"padding:16px\"><p>Até <b>40% de desconto</b> em cadernos, canetas e agendas "
                  "2027.</p><img src=\"https://loja.example/banner.png\" alt=\"Banner\" width=\"600\">"
                  "<ul><li>Agenda executiva — R$ 39,90</li><li>Caneta tinteiro — R$ 89,00</li></ul>"
                  "<p><a href=\"https://loja.example/natal\">Ver todas as ofertas</a></p></td></tr></table>"
                  "</body></html>"});

    drop({.from = "Equipe Kelo <avisos@kelo.example>",
          .to = kAna,
          .subject = "=?UTF-8?Q?Bem-vinda_=C3=A0_demonstra=C3=A7=C3=A3o?=",
          .hours_ago = 1,
          .id = "boas-vindas@kelo.example",
          .body = "Olá, Ana!\r\n\r\nEsta caixa de entrada é de demonstração: as mensagens estão num servidor "
                  "Dovecot local e o que você enviar fica num servidor SMTP de teste, sem sair do computador.\r\n\r\n"
                  "Experimente responder, encaminhar, marcar com estrela, buscar por \"orçamento\" ou pedir um "
                  "rascunho com IA."});

    // Older mail in Archive.
    drop({.from = "Financeiro Acme <financeiro@acme.example>",
          .to = kAna,
          .subject = "Fechamento de novembro",
          .hours_ago = 24 * 16,
          .id = "fechamento-nov@acme.example",
          .body = "O fechamento de novembro foi concluído. Resultado líquido: R$ 94.300,00."},
         "Archive");
}

}  // namespace kelo::demo

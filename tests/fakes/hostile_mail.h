#pragma once
// Messages that readers of mail break on, made when a test needs them (never
// kept as files): structures nested deeper than a reader follows, more parts
// or addresses than fit in a line a client reads whole. Each is a whole RFC
// 5322 message whose subject is the name it was made with.
#include <string>
#include <string_view>

namespace kelo::test {

inline std::string hostile_message(std::string_view subject, std::string_view headers, std::string_view body) {
    return "From: Bia Araújo <bia@exemplo.com.br>\r\nTo: ana@exemplo.com.br\r\nSubject: " + std::string(subject) +
           "\r\nDate: Tue, 15 Dec 2026 10:00:00 -0300\r\n" + std::string(headers) + "\r\n" + std::string(body);
}

// `depth` multiparts one inside the other, a text part at the bottom (an
// attached file with `attachment`).
inline std::string deeply_nested_message(std::string_view subject, int depth, bool attachment = false) {
    std::string body;
    for (int i = 0; i < depth; ++i)
        body += "--n" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=\"n" + std::to_string(i + 1) +
                "\"\r\n\r\n";
    body += "--n" + std::to_string(depth) + "\r\nContent-Type: text/plain\r\n" +
            (attachment ? "Content-Disposition: attachment; filename=\"fundo.txt\"\r\n" : "") + "\r\nno fundo\r\n";
    for (int i = depth; i >= 0; --i) body += "--n" + std::to_string(i) + "--\r\n";
    return hostile_message(subject, "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"n0\"\r\n", body);
}

// A text, then `attachments` named files.
inline std::string many_attachments_message(std::string_view subject, int attachments) {
    std::string body = "--a\r\nContent-Type: text/plain\r\n\r\nsegue\r\n";
    for (int i = 0; i < attachments; ++i) {
        const std::string name = "anexo-" + std::to_string(i) + ".txt";
        body += "--a\r\nContent-Type: text/plain; name=\"" + name +
                "\"\r\nContent-Disposition: attachment; filename=\"" + name + "\"\r\n\r\nx\r\n";
    }
    return hostile_message(subject, "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"a\"\r\n",
                           body + "--a--\r\n");
}

// `count` Cc addresses, each with a display name.
inline std::string many_copies_message(std::string_view subject, int count) {
    std::string cc = "Cc: ";
    for (int i = 0; i < count; ++i)
        cc += (i ? ",\r\n " : "") + std::string("Destinatario ") + std::to_string(i) + " <destinatario." +
              std::to_string(i) + "@empresa.com.br>";
    return hostile_message(subject, cc + "\r\n", "Para todos.\r\n");
}

}  // namespace kelo::test

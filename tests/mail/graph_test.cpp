#include "mail/connections/graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "fakes/http_server.h"
#include "text/base64.h"

namespace kelo::mail {
namespace {

// The Graph routes the sender uses, answering as the test sets.
class FakeGraph {
public:
    int send_status = 202;
    int patch_status = 200;
    int draft_send_status = 202;  // 0: the connection drops with no answer
    std::string send_body;
    std::string draft_id = "AAMk/rascunho=";

    FakeGraph()
        : server_([this](const test::FakeRequest& r, test::FakeResponder& out) {
              std::lock_guard lock(m_);
              if (r.header("authorization") != "Bearer tok") return out.send(401, "{}");
              if (r.method == "POST" && r.path == "/me/sendMail") return out.send(send_status, send_body);
              if (r.method == "GET" && r.path == "/me") return out.send(200, R"({"id":"u1"})");
              if (r.method == "POST" && r.path == "/me/messages")
                  return out.send(201, nlohmann_like_id(), {{"Content-Type", "application/json"}});
              if (r.path == "/me/messages/AAMk%2Frascunho%3D" && r.method == "PATCH")
                  return out.send(patch_status, "{}");
              if (r.path == "/me/messages/AAMk%2Frascunho%3D/send" && r.method == "POST")
                  return draft_send_status == 0 ? out.abort() : out.send(draft_send_status, "");
              if (r.path == "/me/messages/AAMk%2Frascunho%3D" && r.method == "DELETE") return out.send(204, "");
              out.send(404, "");
          }) {}

    GraphEndpoint endpoint() const { return {server_.base_url(), std::chrono::seconds(10)}; }
    std::vector<test::FakeRequest> requests() const { return server_.requests(); }

private:
    std::string nlohmann_like_id() const { return "{\"id\":\"" + draft_id + "\"}"; }
    std::mutex m_;
    test::FakeHttpServer server_;
};

const std::string kMessage = "From: a@x\r\nTo: b@y\r\nSubject: Olá\r\n\r\ncorpo\r\n";

TEST(Graph, SendsTheMessageInBase64) {
    FakeGraph graph;
    ASSERT_TRUE(graph_send_mail("tok", kMessage, {}, graph.endpoint()));
    auto r = graph.requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].header("content-type"), "text/plain");
    EXPECT_EQ(r[0].body.find('\n'), std::string::npos);
    EXPECT_EQ(text::base64_decode(r[0].body), kMessage);
    EXPECT_TRUE(graph_check_send_access("tok", graph.endpoint()));
    EXPECT_EQ(graph.requests().back().target, "/me?$select=id");
}

TEST(Graph, BlindCopiesAreDeliveredThroughADraft) {
    FakeGraph graph;
    ASSERT_TRUE(graph_send_mail("tok", kMessage, {"oculto@x.com"}, graph.endpoint()));
    auto r = graph.requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].path, "/me/messages");
    EXPECT_EQ(text::base64_decode(r[0].body), kMessage);
    EXPECT_EQ(r[1].method, "PATCH");
    EXPECT_NE(r[1].body.find("\"address\":\"oculto@x.com\""), std::string::npos);
    EXPECT_EQ(r[2].path, "/me/messages/AAMk%2Frascunho%3D/send");

    FakeGraph refusing;
    refusing.patch_status = 403;
    auto failed = graph_send_mail("tok", kMessage, {"oculto@x.com"}, refusing.endpoint());
    ASSERT_FALSE(failed);
    EXPECT_EQ(refusing.requests().back().method, "DELETE") << "the draft is not left behind";
}

// The draft goes only when Graph refused its send; a send without an answer
// may have gone, and deleting the draft could delete the sent message.
TEST(Graph, ADraftWhoseSendGotNoAnswerIsKept) {
    struct Case {
        int draft_send_status;
        bool deleted;
        std::string text;
    } cases[] = {
        {500, true, "SMTP (saída): a Microsoft recusou o envio (HTTP 500 Internal Server Error)."},
        {0, false, "a mensagem pode ter sido enviada"},
    };
    for (const auto& c : cases) {
        FakeGraph graph;
        graph.draft_send_status = c.draft_send_status;
        auto failed = graph_send_mail("tok", kMessage, {"oculto@x.com"}, graph.endpoint());
        ASSERT_FALSE(failed) << c.draft_send_status;
        const auto r = graph.requests();
        const bool deleted = std::any_of(r.begin(), r.end(), [](const auto& q) { return q.method == "DELETE"; });
        EXPECT_EQ(deleted, c.deleted) << c.draft_send_status;
        const std::string shown = user_text(failed.error());
        EXPECT_NE(shown.find(c.text), std::string::npos) << shown;
        if (!c.deleted) {
            EXPECT_TRUE(shown.starts_with("SMTP (saída): a Microsoft não respondeu ao envio (")) << shown;
            EXPECT_TRUE(shown.ends_with(
                "O rascunho foi mantido em Rascunhos: confira os Itens Enviados antes de enviar de novo."))
                << shown;
            EXPECT_EQ(shown.find("/me/messages"), std::string::npos) << "no request URL: " << shown;
        }
    }
}

TEST(Graph, RefusalsAndTheirTexts) {
    struct Case {
        long status;
        std::string body;
        std::string text;
        MailErrorKind kind;
    } cases[] = {
        {401, R"({"error":{"code":"InvalidAuthenticationToken"}})",
         "SMTP (saída): a Microsoft recusou o acesso de envio.", MailErrorKind::LoginRejected},
        {403, R"({"error":{"code":"ErrorAccessDenied"}})",
         "SMTP (saída): a Microsoft não liberou o envio para o Kelo (ErrorAccessDenied). Reconecte a conta e aceite a "
         "permissão de enviar e-mails; se continuar, peça ao TI para aprovar o Kelo.",
         MailErrorKind::Other},
        {403, "<html>negado</html>",
         "SMTP (saída): a Microsoft não liberou o envio para o Kelo (). Reconecte a conta e aceite a permissão de "
         "enviar e-mails; se continuar, peça ao TI para aprovar o Kelo.",
         MailErrorKind::Other},
        {500, "oops", "SMTP (saída): a Microsoft recusou o envio (HTTP 500 Internal Server Error).",
         MailErrorKind::Other},
        {500, R"({"error":{"code":"X"}})",
         "SMTP (saída): a Microsoft recusou o envio (HTTP 500 Internal Server Error, X).", MailErrorKind::Other},
        {599, "", "SMTP (saída): a Microsoft recusou o envio (HTTP 599 <unknown status code>).", MailErrorKind::Other},
    };
    for (const auto& c : cases) {
        auto e = graph_error_text(c.status, c.body);
        EXPECT_EQ(e.message, c.text) << c.status;
        EXPECT_EQ(e.kind, c.kind) << c.status;
        EXPECT_FALSE(e.advice);
    }
    FakeGraph graph;
    auto rejected = graph_send_mail("velho", kMessage, {}, graph.endpoint());
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().kind, MailErrorKind::LoginRejected);

    auto nowhere = graph_check_send_access("tok", {"http://127.0.0.1:1", std::chrono::seconds(5)});
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().kind, MailErrorKind::Connection);
    EXPECT_TRUE(nowhere.error().message.starts_with("SMTP (saída): não consegui falar com a Microsoft ("));
    EXPECT_EQ(nowhere.error().message.find("127.0.0.1:1/me"), std::string::npos) << nowhere.error().message;
}

}  // namespace
}  // namespace kelo::mail

// The mail assistant's commands that need the application: the link
// commands on mail.json, and attaching a message read from a real Dovecot
// to a card or conversation message of the fake back end.
#include <gtest/gtest.h>

#include <algorithm>

#include "api/rest_client.h"
#include "commands/mail_ai.h"
#include "fakes/kelo_backend.h"
#include "fakes/page_answer.h"
#include "mail/connections/imap_connect.h"
#include "mail/mail_fixture.h"

using Json = nlohmann::ordered_json;
using namespace kelo;
using test::DovecotServer;
using test::failure;
using test::soon;

namespace {

// Has the 24 hex digits a document id needs; the refusals further down shorten it or add a letter
// to it.
const std::string kDocId = "65f0a1b2c3d4e5f6a7b8c9d0";
// The subject holds characters that do not belong in a file name, to exercise the naming of the
// attachment. The line ends are CRLF because the upload is compared byte for byte.
const std::string kRaw =
    "From: Bia <bia@exemplo.com.br>\r\nTo: ana@exemplo.com.br\r\nSubject: Re: Proposta / Q3?\r\n"
    "Message-ID: <q3@exemplo.com.br>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSegue a proposta.\r\n";

class MailAi : public test::MailAppSuite {
protected:
    MailAi() : client_(backend_.base_url()) { client_.set_token("tok-user"); }

    // The key of the one message laid into a new folder of its own.
    mail::MessageKey lay_message(const std::string& folder) {
        // Connects directly, outside the sessions the commands use. The key returned at the end
        // names "conta" instead, so a test must add that account before using the key.
        auto direct = mail::connect_imap(add_account("direto"), mail::PasswordLogin{DovecotServer::kPassword});
        EXPECT_TRUE(direct) << direct.error().message;
        net::imap::Command create("CREATE");
        create.string(folder);
        EXPECT_TRUE((*direct)->run(create, soon()));
        // Delivered before the folder is selected and searched. The folder is new, so the search
        // for all messages must give exactly one uid.
        server_->drop_message(kRaw, folder);
        auto box = (*direct)->select(folder, soon());
        auto uids = (*direct)->uid_search("ALL", soon());
        EXPECT_TRUE(box && uids && uids->size() == 1);
        // A uid has meaning only together with the folder's uidvalidity, so the key carries both.
        return {"conta", folder, box->uidvalidity.value_or(0), uids->front()};
    }
    bool unseen(const mail::MessageKey& key) {
        auto direct = mail::connect_imap(add_account("direto"), mail::PasswordLogin{DovecotServer::kPassword});
        EXPECT_TRUE(direct && (*direct)->select(key.folder, soon()));
        // Asks the server for its unread messages rather than trusting a client-side flag;
        // searching does not mark a message as read.
        auto uids = (*direct)->uid_search("UNSEEN", soon());
        return uids && std::find(uids->begin(), uids->end(), key.uid) != uids->end();
    }
    Result<Json> attach(std::string_view collection, const mail::MessageKey& key, std::string_view id) {
        return kelo::test::page_answer(
            commands::mail_attach_to_document(app_.app(), state_, signin_, client_, collection, key, id));
    }

    // Declared before client_, whose constructor needs the address of the running back end.
    test::KeloBackendFake backend_;
    api::RestClient client_;
};

TEST_F(MailAi, LinkCommandsCheckStoreAndList) {
    const std::string id_text = "Esta mensagem não tem Message-ID; não dá para vinculá-la ao cartão.";
    struct Case {
        model::MailCardLink link;
        std::string error;  // empty: stored
    };
    // The first case lacks both ids and gets the message's error, so that one is checked first. A
    // card id has to be non-blank but need not be hexadecimal: "não-hex" is stored.
    const std::vector<Case> cases{
        {{"  ", "a", "k", "", "t", ""}, id_text},    {{"<m>", "a", "k", "\t", "t", ""}, "Cartão inválido."},
        {{"<m>", "", "", "não-hex", "", "   "}, ""}, {{"<m>", "", "", "c2", "", "quando?"}, ""},
        {{" <m>", "", "", "c3", "", "x"}, ""},
    };
    for (const auto& c : cases) {
        auto r = kelo::test::page_answer(commands::mail_link_card(app_.app(), c.link));
        if (c.error.empty())
            EXPECT_EQ(r, Json(nullptr)) << failure(r);
        else
            EXPECT_EQ(failure(r), c.error);
    }
    auto cards = kelo::test::page_answer(commands::mail_card_links(app_.app()));
    ASSERT_TRUE(cards) << cards.error();
    ASSERT_EQ(cards->size(), 2u);  // "<m>" linked twice, " <m>" is another message
    // The later link of "<m>" replaced the earlier one, so c2 stands where "não-hex" was. The text
    // "quando?" is kept as given, not checked as a date.
    EXPECT_EQ((*cards)[0].dump(), R"({"message_id":"<m>","account_id":"","kanban_id":"","card_id":"c2","title":"",)"
                                  R"("created_at":"quando?"})");
    EXPECT_EQ((*cards)[1]["card_id"], "c3");

    // The second case fails on its empty fifth field and the third on its blank third field; both
    // get the same text.
    const std::vector<std::pair<model::MailRequestLink, std::string>> requests{
        {{"", "a", "k", "", "t", {}, "", ""}, "Esta mensagem não tem Message-ID; não dá para vinculá-la ao pedido."},
        {{"<m>", "a", "k", "", "", {}, "", ""}, "Pedido inválido."},
        {{"<m>", "a", " ", "", "t", {}, "", ""}, "Pedido inválido."},
    };
    for (const auto& [link, error] : requests)
        EXPECT_EQ(failure(kelo::test::page_answer(commands::mail_link_request(app_.app(), link))), error);
    // The refused links must have stored nothing.
    EXPECT_EQ(kelo::test::page_answer(commands::mail_request_links(app_.app())), Json::array());
    // Given without a time, so the command fills in created_at itself.
    ASSERT_TRUE(commands::mail_link_request(app_.app(), {"<m>", "a", "k", "K", "t", {"u1"}, "", ""}));
    auto stored = kelo::test::page_answer(commands::mail_request_links(app_.app()));
    ASSERT_TRUE(stored);
    std::string at = (*stored)[0]["created_at"];
    // Twenty characters is a UTC time in whole seconds: 10 for the date, "T", 8 for the time and
    // "Z".
    EXPECT_EQ(at.size(), 20u);
    EXPECT_EQ(at[10], 'T');
    EXPECT_EQ(at.back(), 'Z');
}

TEST_F(MailAi, AttachUploadsTheRawMessageAndLeavesItUnread) {
    add_account("conta");
    auto key = lay_message("Anexar");
    // Without this starting point, finding the message unread after the upload would prove
    // nothing.
    ASSERT_TRUE(unseen(key));
    // The id is padded on purpose; the back end must receive it trimmed, as the check of doc_id
    // shows.
    auto r = attach("kanban-cards", key, "  " + kDocId + "\n");
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(backend_.files().size(), 1u);
    const auto file = backend_.files()[0];
    EXPECT_EQ(*r, Json(file.file_id));
    EXPECT_EQ(file.collection, "kanban-cards");
    EXPECT_EQ(file.doc_id, kDocId);
    // "Re: Proposta / Q3?" loses the colon, the slash and the question mark, and the two spaces
    // left around the slash become one.
    EXPECT_EQ(file.part.filename, "Re Proposta Q3.eml");
    EXPECT_EQ(file.part.content_type, "message/rfc822");
    EXPECT_EQ(file.part.content, kRaw);
    EXPECT_EQ(backend_.requests().back().header("authorization"), "Bearer tok-user");
    // Fetching a message in the ordinary IMAP way marks it as read, so attaching has to read it
    // without setting that flag.
    EXPECT_TRUE(unseen(key));

    struct Case {
        std::string collection;
        mail::MessageKey key;
        std::string id;
        std::string want;
    };
    auto changed = key;
    // A different uidvalidity means the server has renumbered the folder. The same uid could now
    // be another message, so the command must refuse and not attach whatever it finds.
    changed.uidvalidity += 1;
    auto gone = key;
    // The folder holds a single message, so this uid matches nothing although the folder itself is
    // unchanged.
    gone.uid += 100;
    auto stranger = key;
    stranger.account_id = "ninguém";
    // The ids have 23 digits and 25 characters. The collection decides the wording, card or
    // message, and one outside the two known destinations is refused although its id is valid.
    const std::vector<Case> cases{
        {"kanban-cards", key, kDocId.substr(1), "Cartão inválido."},
        {"conversation-messages", key, kDocId + "g", "Mensagem inválida."},
        {"users", key, kDocId, "Destino inválido para o e-mail."},
        {"kanban-cards", stranger, kDocId, "Conta de e-mail não encontrada."},
        {"conversation-messages", changed, kDocId, "A pasta mudou no servidor; recarregue a lista."},
        {"kanban-cards", gone, kDocId, "A mensagem não existe mais nesta pasta."},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(attach(c.collection, c.key, c.id)), c.want) << c.collection;
    EXPECT_EQ(backend_.requests().size(), 1u);  // none of them reached the back end

    // A 401 gets a text of its own that asks for a new sign-in and leaves out the server's answer.
    backend_.answer("POST", "/{collection}/{docId}/gridfs/{fileKey}", 401, "expirada");
    EXPECT_EQ(failure(attach("conversation-messages", key, kDocId)),
              "Sua sessão no Kelo expirou; entre de novo para anexar o e-mail.");
    // Other failures name the destination and quote both the status and the body, so the user sees
    // what the server said.
    backend_.answer("POST", "/{collection}/{docId}/gridfs/{fileKey}", 500, "erro interno");
    EXPECT_EQ(failure(attach("kanban-cards", key, kDocId)),
              "Não consegui anexar o e-mail ao cartão (500 — erro interno).");
}

}  // namespace

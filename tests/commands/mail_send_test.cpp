// The attachment and send commands as the front end calls them: the files
// picked in a fake dialog, an attachment saved where the user chose, the
// names the save dialog offers, and the answers of sending and of passing
// attachments on (sending itself is tested in tests/mail/send_test.cpp).
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/mail_attachments.h"
#include "commands/mail_send.h"
#include "fakes/page_answer.h"
#include "framework/dialogs.h"
#include "mail/send_fixture.h"

using Json = nlohmann::ordered_json;
using namespace kelo;
namespace fs = std::filesystem;

namespace {

// 8-4-4-4-12 lower-case hex digits, version 4, variant 8 to b.
bool is_uuid_v4(const std::string& id) {
    // The length is tested first, so the indexes 14 and 19 are in range. They hold the first digit
    // of the third group, the version, and of the fourth, the variant.
    if (id.size() != 36 || id[14] != '4' || std::string_view("89ab").find(id[19]) == std::string_view::npos)
        return false;
    // Groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 13, 18 and 23. A dash anywhere else
    // fails the digit test.
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? id[i] != '-' : std::string_view("0123456789abcdef").find(id[i]) == std::string_view::npos)
            return false;
    }
    return true;
}

// Shows nothing and answers from its fields, so a test sets picked or save_answer before it runs a
// command. An empty picked and an unset save_answer both stand for a cancelled dialog.
class FakeDialogs : public fw::Dialogs {
public:
    std::vector<fs::path> open(const fw::OpenOptions& o) override {
        EXPECT_TRUE(o.multiple);
        return picked;
    }
    bool message(const fw::MessageOptions&) override { return true; }

    std::vector<fs::path> picked;            // what the open dialog answers
    std::optional<fs::path> save_answer;     // what the save dialog answers
    std::vector<std::string> offered_names;  // default names of the save dialogs

protected:
    std::optional<fs::path> run_save(const fw::SaveOptions& o) override {
        // Recorded before answering, so the offered name can be checked even when the dialog is
        // cancelled.
        offered_names.push_back(o.default_path);
        return save_answer;
    }
};

class MailSend : public test::MailSendSuite {
protected:
    // The base class has to set up first, because its application's services are copied here. The
    // second application differs only in its dialogs; the first stays without the fake, which one
    // test uses as the case with no dialog.
    void SetUp() override {
        MailSendSuite::SetUp();
        fw::AppServices services = app_.app().services();
        services.dialogs = dialogs_;
        dialog_app_ = std::make_unique<fw::App>(services);
    }

    std::shared_ptr<FakeDialogs> dialogs_ = std::make_shared<FakeDialogs>();
    std::unique_ptr<fw::App> dialog_app_;
};

// Sending answers null, or the failure's text; parts passed on answer as
// [{id, filename, size}].
TEST_F(MailSend, AnswersOfSendingAndPassingPartsOn) {
    sending_account("conta-1");
    auto source = drop_source("Repasse");
    auto passed = kelo::test::page_answer(commands::mail_forward_attachments(
        state_, {"conta-1", source.folder, source.uidvalidity, source.uid}, {{1, "notas.txt", "text/plain", 16}}));
    ASSERT_TRUE(passed) << passed.error();
    ASSERT_EQ(passed->size(), 1u);
    // The id is random, so its form is checked and its value is then used to build the expected
    // object.
    const std::string id = (*passed)[0]["id"];
    EXPECT_TRUE(is_uuid_v4(id)) << id;
    EXPECT_EQ((*passed)[0], (Json{{"id", id}, {"filename", "notas.txt"}, {"size", 16}}));

    auto sent =
        kelo::test::page_answer(commands::mail_send(app_.app(), state_, signin_, mail_to("Repasse enviado", {id})));
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(*sent, Json(nullptr));
    EXPECT_EQ(sink_.received().size(), 1u);
    // A successful send uses up its attachments: the same id is refused the second time.
    EXPECT_EQ(commands::mail_send(app_.app(), state_, signin_, mail_to("De novo", {id})).error(),
              mail::kAttachmentGone);
}

TEST_F(MailSend, PickingAttachmentsOnlyRegistersWhatTheDialogGave) {
    // Cancelled: nothing registered, an empty list.
    dialogs_->picked.clear();
    EXPECT_EQ(*kelo::test::page_answer(commands::mail_pick_attachments(*dialog_app_, state_)), Json::array());
    EXPECT_EQ(*kelo::test::page_answer(commands::mail_pick_attachments(app_.app(), state_)), Json::array())
        << "no dialog at all";

    const fs::path report = write("Relatório.PDF", "%PDF");
    dialogs_->picked = {report};
    auto picked = kelo::test::page_answer(commands::mail_pick_attachments(*dialog_app_, state_));
    ASSERT_TRUE(picked) << picked.error();
    ASSERT_EQ(picked->size(), 1u);
    EXPECT_EQ((*picked)[0]["filename"], "Relatório.PDF");
    EXPECT_EQ((*picked)[0]["size"], 4);
    EXPECT_TRUE(is_uuid_v4((*picked)[0]["id"].get<std::string>())) << (*picked)[0]["id"];
    // The answer to the page leaves out the MIME type, so the registered file is taken by its id
    // to look at it.
    auto taken = state_.pending.take({(*picked)[0]["id"]});
    ASSERT_TRUE(taken);
    EXPECT_EQ((*taken)[0].mime, "application/pdf");

    const fs::path big = files_ / "grande.bin";
    std::ofstream(big).close();
    // One byte over the limit, made by setting the length and not by writing the data. Rounded for
    // the error text, it still reads as 25.0 MB.
    fs::resize_file(big, mail::kSendAttachmentLimit + 1);
    // One bad path refuses the whole pick, even when good files stand beside it, and the text
    // names the path at fault. The paths cover a folder, a missing file, a file that is too large
    // and a relative path.
    struct Case {
        std::vector<fs::path> paths;
        std::string error;
    } cases[] = {
        {{report, files_, report}, files_.string() + " não é um arquivo."},
        {{report, files_ / "nada.txt"},
         "Não consegui ler " + (files_ / "nada.txt").string() + ": No such file or directory"},
        {{big}, big.string() + " tem 25.0 MB; o limite de um envio é 25 MB."},
        {{"relativo.txt"}, "Caminho inválido: relativo.txt"},
    };
    for (const auto& c : cases) {
        dialogs_->picked = c.paths;
        auto r = kelo::test::page_answer(commands::mail_pick_attachments(*dialog_app_, state_));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST_F(MailSend, SavesAnAttachmentWhereTheUserChose) {
    add_account("conta-1");
    auto source = drop_source("Para salvar");
    const mail::MessageKey message{"conta-1", source.folder, source.uidvalidity, source.uid};
    auto save = [&](std::uint32_t index) {
        return kelo::test::page_answer(commands::mail_save_attachment(*dialog_app_, state_, signin_, message, index));
    };

    // Cancelled: null and nothing written.
    auto cancelled = save(0);
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_EQ(*cancelled, Json(nullptr));
    // The dialog was opened with the attachment's own name even though it was cancelled.
    EXPECT_EQ(dialogs_->offered_names, (std::vector<std::string>{"relatorio.pdf"}));

    // An existing file is replaced whole, and the page may show it afterwards.
    const fs::path target = write("escolhido.pdf", "conteúdo antigo e mais longo");
    dialogs_->save_answer = target;
    auto saved = save(0);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, target.string());
    // The old content was longer than the attachment, so writing over it in place without
    // truncating would leave a tail visible here.
    EXPECT_EQ(test::whole_file(target), "%PDF-relatorio");
    EXPECT_TRUE(dialog_app_->downloaded_file(target));
    // Saving an attachment fetches from the message but must not mark it as read.
    EXPECT_FALSE(seen_on_server(source));

    // A write that fails midway leaves the old file as it was.
    const fs::path kept = write("guardado.txt", "precioso");
    dialogs_->save_answer = kept;
    // The file size limit applies to the whole process. It is put back right after the save and
    // before any assertion, since a failed one would leave the test with the limit still on.
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit tiny = old;
    // Only the soft limit is lowered; a process without privileges could not raise the hard one
    // again. Four bytes are fewer than the attachment has, so the write starts and then fails.
    tiny.rlim_cur = 4;
    // By default this signal ends the process. Ignored, it lets the write return an error that the
    // command can report.
    auto old_signal = ::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    auto failed = save(1);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_signal);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Não consegui gravar o anexo em " + kept.string() + ": ")) << failed.error();
    EXPECT_EQ(test::whole_file(kept), "precioso");
    // The two files are the ones this test wrote itself, escolhido.pdf and guardado.txt.
    EXPECT_EQ(std::distance(fs::directory_iterator(files_), {}), 2) << "no temporary file left";

    EXPECT_EQ(save(9).error(), "Anexo não encontrado nesta mensagem.");
}

TEST(MailAttachmentNames, SaveDialogNames) {
    // Only the part after the last slash or backslash counts, so "../../etc/passwd" gives
    // "passwd". Leading dots are dropped, a tab becomes a space and the right-to-left override,
    // which can disguise a file's ending, is removed. When nothing is left, as with "pasta/..",
    // the name is "anexo".
    struct Name {
        std::string given, offered;
    } names[] = {
        {"C:\\Users\\ana\\Relatório.pdf", "Relatório.pdf"},
        {"../../etc/passwd", "passwd"},
        {"pasta/..", "anexo"},
        {"...", "anexo"},
        {"", "anexo"},
        {"   ", "anexo"},
        {"..oculto.txt", "oculto.txt"},
        {"a\tb.txt", "a b.txt"},
        {"\u202Etxt.exe", "txt.exe"},
    };
    for (const auto& n : names) EXPECT_EQ(commands::attachment_file_name(n.given), n.offered) << n.given;
}

}  // namespace

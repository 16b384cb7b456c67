// The history and attachments arguments and the user message of a turn.
#include <gtest/gtest.h>

#include <unistd.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "chat/input.h"
#include "text/base64.h"

namespace kelo::chat {
namespace {

using Json = nlohmann::json;
using providers::Parts;
using providers::TextPart;
namespace fs = std::filesystem;

// The array form follows the order name, mime, size, kind, data. An absent argument and a JSON
// null both mean no attachments.
TEST(ChatInputReaders, ObjectAndArrayFormsAndErrors) {
    auto a = read_attachments(Json::parse(R"([
        {"name":"a.txt","mime":"text/plain","kind":"text","data":"oi","extra":1},
        ["b.pdf","application/pdf",7,"pdf","AAAA"]])"));
    ASSERT_TRUE(a) << a.error();
    ASSERT_EQ(a->size(), 2u);
    // The size may be left out and is then 0, but a size that is given must be a whole number that
    // is not negative; even null is refused below.
    EXPECT_EQ((*a)[0].size, 0u);
    EXPECT_EQ((*a)[1].size, 7u);
    EXPECT_EQ((*a)[1].kind, "pdf");
    EXPECT_TRUE(read_attachments(std::nullopt)->empty());
    EXPECT_TRUE(read_attachments(Json(nullptr))->empty());

    const char* bad[] = {
        R"([{"name":"a","mime":"m","kind":"text","data":"x","size":-1}])",
        R"([{"name":"a","mime":"m","kind":"text","data":"x","size":1.5}])",
        R"([{"name":"a","mime":"m","kind":"text","data":"x","size":null}])",
        R"([{"name":"a","mime":"m","kind":"text"}])",
        R"([{"name":1,"mime":"m","kind":"text","data":"x"}])",
        R"([["a","m","text","x"]])",
        R"({"name":"a"})",
    };
    // The four-element array fails because positions cannot be skipped: "text" would land in the
    // place of the size.
    for (const char* b : bad) EXPECT_FALSE(read_attachments(Json::parse(b))) << b;

    auto h = read_history(Json::parse(R"([{"role":"user","content":"a"},["assistant","b"]])"));
    ASSERT_TRUE(h) << h.error();
    EXPECT_EQ((*h)[1].content, "b");
    auto missing = read_history(Json::parse(R"([{"role":"user"}])"));
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("content"), std::string::npos);
}

// The type and the size are fixed, which is where "mime/x" and "12 bytes" in the expected texts
// come from. The size is not derived from the data, and the data is not encoded, so "!!" reaches
// the code as invalid Base64.
Attachment att(std::string kind, std::string name = "f", std::string data = "") {
    return {name, "mime/x", 12, std::move(kind), std::move(data)};
}

// std::get throws if the message holds parts, so this also checks that the content is plain text.
std::string text_of(const providers::LlmMessage& m) { return std::get<std::string>(m.content); }

class UserTurn : public ::testing::Test {
protected:
    // The process id in the name keeps test processes running at the same time apart. A folder
    // left by an earlier process with the same id is cleared first.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kelo-input-test-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

// The same attachments are rendered for different providers: as one text with blank lines between
// the pieces, or as a list of parts. The kind is compared exactly, so "PDF" in capitals is treated
// as a general file and gets the notice with type and size.
TEST_F(UserTurn, FormsByProviderType) {
    TurnFiles files(dir_);
    std::vector<Attachment> list = {att("text", "n.txt", "corpo"), att("pdf", "d.pdf", "!!"),
                                    att("image", "i.png", "!!"), att("PDF", "g.bin")};
    EXPECT_EQ(text_of(build_user_turn("oi", list, "ollama", files)),
              "Arquivo n.txt (mime/x):\n```\ncorpo\n```\n\n"
              "[PDF anexado: d.pdf — leitura de PDF requer provider Claude Code]\n\n"
              "[Imagem anexada: i.png — este provider nao suporta imagens]\n\n"
              "[Arquivo anexado: g.bin (mime/x, 12 bytes)]\n\noi");
    auto parts = build_user_turn("oi", list, "anthropic_api", files);
    EXPECT_EQ(std::get<Parts>(parts.content),
              (Parts{TextPart{"Arquivo n.txt (mime/x):\n```\ncorpo\n```"},
                     TextPart{"[PDF anexado: d.pdf — leitura de PDF requer provider Claude Code]"},
                     TextPart{"[Imagem anexada: i.png]"}, TextPart{"[Arquivo anexado: g.bin (mime/x, 12 bytes)]"},
                     TextPart{"oi"}}));
    // An empty text adds no part in the parts form.
    EXPECT_EQ(std::get<Parts>(build_user_turn("", {att("x", "a")}, "openai_api", files).content).size(), 1u);
    // Invalid Base64 in the agent form: a notice, nothing saved.
    EXPECT_EQ(
        text_of(build_user_turn("", {att("pdf", "d.pdf", "!!"), att("image", "i", "%"), att("zip", "z")}, "claude_code",
                                files)),
        "[Falha ao salvar PDF d.pdf em temp]\n\n[Falha ao salvar imagem i em temp]\n\n[Arquivo z (12 bytes)]\n\n");
    EXPECT_TRUE(files.paths().empty());
    // No attachments: the text as it is, for every provider.
    for (const char* p : {"claude_code", "anthropic_api", "ollama"})
        EXPECT_EQ(text_of(build_user_turn("só texto", {}, p, files)), "só texto");
    // None of the turns above saved a file, so no folder was made for them either.
    EXPECT_TRUE(files.folder().empty());
}

// The form follows the configured type; a display name is no type.
TEST_F(UserTurn, FormFollowsTheTypeNotTheDisplayName) {
    TurnFiles files(dir_);
    // A single zip attachment is enough to tell the forms apart: parts are another type of
    // content, and only the agent form gives the short notice without the mime type. Whatever else
    // comes back counts as plain.
    auto form_of = [&](std::string_view type) -> std::string {
        auto m = build_user_turn("", {att("zip", "z")}, type, files);
        if (std::holds_alternative<Parts>(m.content)) return "parts";
        return text_of(m) == "[Arquivo z (12 bytes)]\n\n" ? "agent" : "plain";
    };
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"claude_code", "agent"}, {"anthropic_api", "parts"}, {"openai_api", "parts"},
        {"ollama", "plain"},      {"lm_studio", "plain"},     {"codex", "plain"},
        {"Claude Code", "plain"}, {"Anthropic API", "plain"}, {"OpenAI API", "plain"},
    };
    for (auto [type, form] : cases) EXPECT_EQ(form_of(type), form) << type;
}

TEST_F(UserTurn, TextLimitsCutOnCharacterBoundaries) {
    TurnFiles files(dir_);
    // Returns what stands between the fences: it skips the four characters of the opening fence
    // with its line feed and stops at the last closing fence.
    auto body = [&](std::string data, std::string_view provider) {
        auto t = text_of(build_user_turn("", {att("text", "t", std::move(data))}, provider, files));
        auto start = t.find("```\n") + 4;
        return t.substr(start, t.rfind("\n```") - start);
    };
    std::string exact(50'000, 'a');
    // The limit is inclusive: 50,000 bytes pass whole, and one more byte brings the cut and the
    // mark.
    EXPECT_EQ(body(exact, "ollama"), exact);
    EXPECT_EQ(body(exact + "b", "ollama"), exact + "...\n[truncado]");
    // Bytes 49,999 and 50,000 (counting from 0) are one "é": the cut stops before it.
    EXPECT_EQ(body(std::string(49'999, 'a') + "é", "ollama"), std::string(49'999, 'a') + "...\n[truncado]");
    // The agent form has a higher limit, 100,000 bytes, so 60,000 pass here although they would be
    // cut for "ollama".
    std::string sixty(60'000, 'c');
    EXPECT_EQ(body(sixty, "claude_code"), sixty);
    EXPECT_EQ(body(std::string(100'001, 'c'), "claude_code"), std::string(100'000, 'c') + "...\n[truncado]");
}

TEST_F(UserTurn, AgentFormSavesPrivateFilesRemovedWithTheTurn) {
    // The length is given because the text holds a zero byte, at which a plain C string would end:
    // 8 bytes before it, the zero itself and 6 after make 15.
    std::string pdf_bytes("%PDF-1.4\0binary", 15);
    std::vector<Attachment> list = {att("text", "t", "x"),
                                    att("pdf", "relatório final.pdf", text::base64_encode(pdf_bytes)),
                                    att("image", "../../etc/passwd", text::base64_encode("img"))};
    // Declared outside the block so that the paths can still be checked once the TurnFiles object
    // is gone.
    fs::path folder;
    std::vector<std::string> paths;
    {
        TurnFiles files(dir_);
        auto text = text_of(build_user_turn("pergunta", list, "claude_code", files));
        paths = files.paths();
        folder = files.folder();
        // Three attachments give two files: the text one is put into the message itself.
        ASSERT_EQ(paths.size(), 2u);
        auto pid = std::to_string(::getpid());
        // The number counts the saved files, and characters outside the plain set become
        // underscores. "ó" takes two bytes in UTF-8 but yields one underscore.
        EXPECT_EQ(fs::path(paths[0]).filename(), "kelo-" + pid + "-1-relat_rio_final.pdf");
        // The slashes are replaced and the dots stay, so the name cannot lead out of the turn's
        // folder; the next check confirms the parent.
        EXPECT_EQ(fs::path(paths[1]).filename(), "kelo-" + pid + "-2-.._.._etc_passwd");
        EXPECT_EQ(fs::path(paths[1]).parent_path(), folder);
        EXPECT_EQ(text, "Arquivo t:\n```\nx\n```\n\nPDF anexado em `" + paths[0] +
                            "` — use a tool Read para extrair o conteudo.\n\nImagem anexada em `" + paths[1] +
                            "` — use a tool Read para analisa-la.\n\npergunta");
        std::ifstream in(paths[0], std::ios::binary);
        std::stringstream got;
        got << in.rdbuf();
        EXPECT_EQ(got.str(), pdf_bytes);
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        // Only the owner may enter the folder or read the files; the mask drops the file type bits
        // from the mode.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat(paths[0].c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // The end of the block destroyed the TurnFiles object, which removes the folder along with the
    // files in it. The saved paths are therefore valid only while that object lives.
    EXPECT_FALSE(fs::exists(folder));
    for (const auto& p : paths) EXPECT_FALSE(fs::exists(p));
}

}  // namespace
}  // namespace kelo::chat

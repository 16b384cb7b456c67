#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "fakes/test_app.h"
#include "framework/byte_transfers.h"
#include "framework/channel.h"
#include "framework/page_message.h"
#include "text/base64.h"

using namespace kelo;
using nlohmann::json;

namespace {

std::vector<std::uint8_t> random_bytes(std::size_t n) {
    std::mt19937 rng(11);
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

std::string b64(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t n) {
    return text::base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()) + from, n));
}

// The page's side of the channel, as the injected script speaks it: messages
// as JSON text, answers as JSON text. Commands "echo_bytes" (answers the
// bytes of its "file" argument as bytes), "size_of" (their count) and
// "answer" (answers the value text of `answer_value`, from another thread
// as a task does).
class PageChannel : public ::testing::Test {
protected:
    PageChannel()
        : ctx(fw::create_app_context(assets::AssetStore())),
          channel(t.app(), ctx,
                  [this](fw::Call& c) {
                      if (c.name == "size_of") {
                          auto& f = c.args["file"];
                          c.reply(std::to_string(f.is_binary()   ? f.get_binary().size()
                                                 : f.is_string() ? f.get_ref<const std::string&>().size()
                                                                 : f.size()));
                          return true;
                      }
                      if (c.name == "answer") {
                          std::thread([reply = c.reply, v = answer_value] { reply(v); }).detach();
                          return true;
                      }
                      if (c.name != "echo_bytes") return false;
                      last_args_binary = c.args["file"].is_binary();
                      fw::reply_with_bytes(
                          c, std::move(static_cast<std::vector<std::uint8_t>&>(c.args["file"].get_binary())));
                      return true;
                  }),
          transfers(std::make_shared<fw::ByteTransfers>()) {}

    // The answer's text; empty when none came within 10 s.
    std::string send_text(const std::string& text) {
        auto p = std::make_shared<std::promise<std::string>>();
        auto f = p->get_future();
        fw::handle_page_message(channel, transfers, text, fw::Call{},
                                [p](std::string a) { p->set_value(std::move(a)); });
        if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer to " << text.substr(0, 80) << " within 10 s";
            return {};
        }
        return f.get();
    }
    json send(const std::string& text) { return json::parse(send_text(text)); }

    // Uploads `bytes` in pieces as the script does; false on a refused piece.
    bool upload(const std::string& id, const std::vector<std::uint8_t>& bytes) {
        std::size_t offset = 0;
        do {
            std::size_t n = std::min(fw::ByteTransfers::kPieceBytes, bytes.size() - offset);
            json piece{{"put", id}, {"offset", offset}, {"total", bytes.size()}, {"data", b64(bytes, offset, n)}};
            if (send(piece.dump()) != json{{"ok", true}, {"value", nullptr}}) return false;
            offset += n;
        } while (offset < bytes.size());
        return true;
    }

    // Pulls a download as the script does.
    std::vector<std::uint8_t> pull(const json& handle) {
        std::vector<std::uint8_t> out;
        while (out.size() < handle["size"].get<std::size_t>()) {
            json a = send(json{{"pull", handle["id"]}, {"offset", out.size()}}.dump());
            EXPECT_EQ(a["ok"], true) << a.dump();
            if (a["ok"] != true) break;
            auto piece = text::base64_decode(a["value"].get<std::string>());
            out.insert(out.end(), piece->begin(), piece->end());
        }
        return out;
    }

    test::TestApp t;
    std::shared_ptr<fw::AppContext> ctx;
    fw::Channel channel;
    std::shared_ptr<fw::ByteTransfers> transfers;
    bool last_args_binary = false;
    std::string answer_value;
};

// A file of several pieces goes up as bytes and comes back as bytes; both
// sides hold it once, and nothing stays behind.
TEST_F(PageChannel, BytesTravelInPiecesBothWays) {
    auto file = random_bytes(fw::ByteTransfers::kPieceBytes * 2 + 12345);
    ASSERT_TRUE(upload("u1", file));
    json answer = send(R"({"cmd":"echo_bytes","args":{"name":"a.bin"},"bytes":{"file":"u1"}})");
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_TRUE(last_args_binary);
    ASSERT_TRUE(answer.contains("bytes")) << answer.dump();
    EXPECT_EQ(answer["bytes"]["size"], file.size());
    EXPECT_EQ(pull(answer["bytes"]), file);
    EXPECT_EQ(transfers->pending_bytes(), 0u);
    // The upload was used up by its call.
    json again = send(R"({"cmd":"echo_bytes","args":{},"bytes":{"file":"u1"}})");
    EXPECT_EQ(again["ok"], false);
    EXPECT_NE(again["error"].get<std::string>().find("desconhecida"), std::string::npos);
}

// The page reads the same text whatever the answer's length: whole up to
// the limit, past it from the pieces it pulls, which release the text.
TEST_F(PageChannel, LongAnswersArePulledInPiecesAsTheSameText) {
    // The value's text as a command writes it for the page (ASCII).
    const char* words[] = {"Relat\\u00f3rio", "a\\u00e7\\u00e3o", "\\\"aspas\\\"", "\\\\",   "\\n",
                           "\\u20ac",         "\\ud83d\\udcce",   "linha",         "\\u0001"};
    std::mt19937 rng(5);
    std::string body;
    while (body.size() < fw::kWholeAnswerBytes - 4096) body += std::string(words[rng() % std::size(words)]) + " ";
    // The text the page gets for a value: the value in its envelope.
    const auto whole = [](const std::string& value) { return "{\"ok\":true,\"value\":" + value + "}"; };
    const std::size_t base = whole("\"" + body + "\"").size();
    ASSERT_LT(base, fw::kWholeAnswerBytes);
    for (std::size_t size : {fw::kWholeAnswerBytes, fw::kWholeAnswerBytes + 1, 3 * fw::kWholeAnswerBytes + 7}) {
        answer_value = "\"" + body + std::string(size - base, 'x') + "\"";
        const std::string expected = whole(answer_value);
        ASSERT_EQ(expected.size(), size);
        const std::string first = send_text(R"({"cmd":"answer","args":{}})");
        std::string got = first;
        if (size > fw::kWholeAnswerBytes) {
            json handle = json::parse(first);
            ASSERT_EQ(handle["ok"], true) << first.substr(0, 200);
            ASSERT_TRUE(handle["text"].is_object()) << first.substr(0, 200);
            EXPECT_EQ(handle["text"]["size"], size);
            got.clear();
            while (got.size() < size) {
                json piece = send(json{{"pull", handle["text"]["id"]}, {"offset", got.size()}}.dump());
                ASSERT_EQ(piece["ok"], true) << piece.dump();
                ASSERT_FALSE(piece["value"].get<std::string>().empty());
                got += piece["value"].get<std::string>();
            }
        }
        EXPECT_TRUE(got == expected) << size << ": " << got.substr(0, 200);
        EXPECT_EQ(transfers->pending_bytes(), 0u) << size;
    }
}

TEST_F(PageChannel, EmptyFileAndTheOldArrayForm) {
    ASSERT_TRUE(upload("e", {}));
    json empty = send(R"({"cmd":"echo_bytes","args":{},"bytes":{"file":"e"}})");
    ASSERT_TRUE(empty.contains("bytes")) << empty.dump();
    EXPECT_EQ(empty["bytes"]["size"], 0);
    // A file as an array of numbers still reaches the command.
    std::string numbers = "[";
    for (int i = 0; i < 3000; ++i) numbers += (i ? "," : "") + std::to_string(i % 256);
    json old = send(R"({"cmd":"size_of","args":{"file":)" + numbers + "]}}");
    EXPECT_EQ(old, (json{{"ok", true}, {"value", 3000}}));
}

// Without a page to take bytes (a call from elsewhere) they answer as the
// array of their values.
TEST(ReplyWithBytes, FallsBackToAnArrayOfNumbers) {
    std::string got;
    fw::Call c;
    c.reply = [&got](Result<std::string> r) { got = *r; };
    fw::reply_with_bytes(c, {0, 7, 255});
    EXPECT_EQ(got, "[0,7,255]");
}

TEST_F(PageChannel, PiecesOutOfOrderOrTooLargeAreRefused) {
    auto file = random_bytes(1000);
    struct Case {
        const char* what;
        json piece;
    };
    Case cases[] = {
        {"first piece not at 0", {{"put", "a"}, {"offset", 10}, {"total", 1000}, {"data", b64(file, 0, 10)}}},
        {"beyond the total", {{"put", "b"}, {"offset", 0}, {"total", 5}, {"data", b64(file, 0, 10)}}},
        {"not Base64", {{"put", "c"}, {"offset", 0}, {"total", 10}, {"data", "@@@@"}}},
        {"larger than a transfer may be",
         {{"put", "d"}, {"offset", 0}, {"total", fw::ByteTransfers::kMaxTransferBytes + 1}, {"data", ""}}},
        {"negative offset", {{"put", "e"}, {"offset", -1}, {"total", 10}, {"data", ""}}},
    };
    for (auto& c : cases) {
        json a = send(c.piece.dump());
        EXPECT_EQ(a["ok"], false) << c.what;
        EXPECT_TRUE(a["error"].is_string()) << c.what;
    }
    // A gap after a good first piece drops the upload.
    ASSERT_EQ(send(json{{"put", "g"}, {"offset", 0}, {"total", 1000}, {"data", b64(file, 0, 100)}}.dump())["ok"], true);
    EXPECT_EQ(send(json{{"put", "g"}, {"offset", 200}, {"total", 1000}, {"data", b64(file, 200, 100)}}.dump())["ok"],
              false);
    EXPECT_EQ(transfers->pending_bytes(), 0u);
    // An unfinished upload does not reach the command.
    ASSERT_EQ(send(json{{"put", "h"}, {"offset", 0}, {"total", 1000}, {"data", b64(file, 0, 100)}}.dump())["ok"], true);
    json call = send(R"({"cmd":"echo_bytes","args":{},"bytes":{"file":"h"}})");
    EXPECT_EQ(call["ok"], false);
    EXPECT_NE(call["error"].get<std::string>().find("incompleto"), std::string::npos);
}

TEST_F(PageChannel, OversizedAndMalformedMessages) {
    std::string big = R"({"cmd":"size_of","args":{"file":")" + std::string(fw::kMaxPageMessageBytes, 'a') + "\"}}";
    json a = send(big);
    EXPECT_EQ(a["ok"], false);
    EXPECT_EQ(a["error"], fw::message_too_large_text(big.size()));
    EXPECT_NE(a["error"].get<std::string>().find("64 MiB"), std::string::npos);
    for (const char* bad : {"", "null", "[1]", "{\"cmd\":1}", "{\"args\":{}}", "{\"pull\":\"x\"}", "{nope"}) {
        json r = send(bad);
        EXPECT_EQ(r, (json{{"ok", false}, {"error", "mensagem inválida no canal de comandos"}})) << bad;
    }
}

// Half a character in a text of one argument makes the message unreadable:
// the refusal names the argument, the command when it came first, and where
// in the argument the text is.
TEST_F(PageChannel, AnUnreadableTextNamesItsArgument) {
    const std::string bad = "mensagem inválida no canal de comandos";
    const std::string unicode = " com um texto que não é Unicode válido (meio caractere ou byte fora do UTF-8)";
    struct Case {
        const char* what;
        std::string message;
        std::string error;
    } cases[] = {
        {"half a pair in a record's field",
         R"({"cmd":"save_conversation","args":{"conversation":{"id":"c1","name":"Pedido \ud83d","messages":[]}}})",
         bad + ": argumento `conversation` do comando `save_conversation`" + unicode + ", em name"},
        {"the second half alone, deep in a list",
         R"({"cmd":"save_conversation","args":{"conversation":{"id":"c1","messages":[)"
         R"({"role":"user","content":"a"},{"role":"assistant","content":"b\udc00c"}]}}})",
         bad + ": argumento `conversation` do comando `save_conversation`" + unicode + ", em messages/1/content"},
        {"a text argument", R"({"cmd":"set_api_url","args":{"url":"\ud800"}})",
         bad + ": argumento `url` do comando `set_api_url`" + unicode},
        {"a byte that is not UTF-8", "{\"cmd\":\"set_api_url\",\"args\":{\"url\":\"a\xff\"}}",
         bad + ": argumento `url` do comando `set_api_url`" + unicode},
        {"the arguments before the command", R"({"args":{"q":"\ud800x"},"cmd":"search_data_units"})",
         bad + ": argumento `q`" + unicode},
        // Not a text of an argument: the plain refusal.
        {"half a pair in the command's name", R"({"cmd":"ping\ud800","args":{}})", bad},
        {"a bad value elsewhere", R"({"cmd":"ping","args":{"a":tru}})", bad},
        {"half a pair in a key", R"({"cmd":"ping","args":{"\ud800":1}})", bad},
    };
    for (const auto& c : cases) EXPECT_EQ(send(c.message), (json{{"ok", false}, {"error", c.error}})) << c.what;

    // Arguments sent ahead as an upload: the call's message names the command.
    const std::string args = R"({"conversation":{"id":"c1","name":"\ud83d","messages":[]}})";
    ASSERT_TRUE(upload("h1", std::vector<std::uint8_t>(args.begin(), args.end())));
    EXPECT_EQ(
        send(R"({"cmd":"save_conversation","argsUpload":"h1"})"),
        (json{{"ok", false},
              {"error", bad + ": argumento `conversation` do comando `save_conversation`" + unicode + ", em name"}}));
}

TEST_F(PageChannel, ClearDropsEveryTransfer) {
    ASSERT_TRUE(upload("u", random_bytes(10)));
    auto held = transfers->hold(random_bytes(10));
    ASSERT_TRUE(held);
    EXPECT_EQ(transfers->pending_bytes(), 20u);
    transfers->clear();
    EXPECT_EQ(transfers->pending_bytes(), 0u);
    EXPECT_EQ(send(json{{"pull", *held}, {"offset", 0}}.dump())["ok"], false);
}

// A message of many megabytes (a long conversation being saved) is read on
// a worker: the main thread is free at once, and the call comes back to it
// through to_main with its arguments whole. A small one is handled at once.
TEST_F(PageChannel, ALargeMessageIsReadElsewhereAndHandledBackOnTheMainThread) {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::function<void()>> queued;
    fw::ToMain to_main = [&](std::function<void()> f) {
        std::lock_guard lk(mu);
        queued.push_back(std::move(f));
        cv.notify_all();
    };
    std::string text;
    while (text.size() <= fw::kReadInPlaceBytes) text += "Relatório de ação — € 1.234,56 \"aspas\" 中文\n";
    auto answer = std::make_shared<std::promise<std::string>>();
    auto got = answer->get_future();
    fw::handle_page_message(
        channel, transfers, json{{"cmd", "size_of"}, {"args", {{"file", text}}}}.dump(), fw::Call{},
        [answer](std::string a) { answer->set_value(std::move(a)); }, to_main);
    EXPECT_EQ(got.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "answered in place";
    {
        std::unique_lock lk(mu);
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return !queued.empty(); }))
            << "the large message did not come back to the main thread within 10 s";
    }
    queued.front()();
    ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(json::parse(got.get()), (json{{"ok", true}, {"value", text.size()}}));

    std::promise<std::string> small;
    fw::handle_page_message(
        channel, transfers, R"({"cmd":"size_of","args":{"file":"abc"}})", fw::Call{},
        [&small](std::string a) { small.set_value(std::move(a)); }, to_main);
    auto f = small.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::milliseconds(0)), std::future_status::ready) << "a small message waited";
    EXPECT_EQ(json::parse(f.get()), (json{{"ok", true}, {"value", 3}}));
    std::lock_guard lk(mu);
    EXPECT_EQ(queued.size(), 1u);
}

// Large arguments come ahead as an upload of their JSON text, and the call
// names it; a missing upload or a text that is not an object is refused.
TEST_F(PageChannel, ArgumentsSentAheadAsAnUpload) {
    std::string text;
    while (text.size() <= 2 * fw::ByteTransfers::kPieceBytes) text += "Relatório de ação — € 1.234,56 中文\n";
    const std::string args = json{{"file", text}}.dump();
    ASSERT_TRUE(upload("a1", std::vector<std::uint8_t>(args.begin(), args.end())));
    EXPECT_EQ(send(R"({"cmd":"size_of","argsUpload":"a1"})"), (json{{"ok", true}, {"value", text.size()}}));
    // Taken by its call: not there a second time.
    EXPECT_EQ(send(R"({"cmd":"size_of","argsUpload":"a1"})")["ok"], false);
    ASSERT_TRUE(upload("a2", {'[', '1', ']'}));
    EXPECT_EQ(send(R"({"cmd":"size_of","argsUpload":"a2"})"),
              (json{{"ok", false}, {"error", "mensagem inválida no canal de comandos"}}));
}

// Arguments larger than one message may be (a long answer of CJK text:
// fewer characters than the limit has bytes, three bytes each) reach their
// command whole: each piece of their upload is a message of its own. (The
// pieces go to the transfers directly here, 16 MiB at a time: through
// messages of the page's size the same bytes take minutes under the
// sanitizers.)
TEST_F(PageChannel, ArgumentsLargerThanOneMessageReachTheirCommand) {
    std::string cjk;
    cjk.reserve(fw::kMaxPageMessageBytes + 64);
    while (cjk.size() <= fw::kMaxPageMessageBytes) cjk += "中文回答";
    const std::string args = R"({"file":")" + cjk + "\"}";
    for (std::size_t at = 0, piece = std::size_t{16} << 20; at < args.size(); at += piece) {
        std::string_view part = std::string_view(args).substr(at, piece);
        ASSERT_TRUE(transfers->receive("big", at, args.size(), text::base64_encode(part)));
    }
    EXPECT_EQ(send(R"({"cmd":"size_of","argsUpload":"big"})"), (json{{"ok", true}, {"value", cjk.size()}}));
    EXPECT_EQ(transfers->pending_bytes(), 0u);
}

}  // namespace

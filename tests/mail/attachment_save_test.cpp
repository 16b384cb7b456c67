/*
 * Saves attachments of a generated message to disk and checks the bytes, the file mode and what a
 * failed save leaves behind. The cases pair the source text of a part with the bytes expected from
 * it, and are joined into one multipart message. An attachment is addressed by its position, so a
 * case's index in the vector is also its index in the message. Saving, the in-memory lookup and
 * the info lookup are run on the same message and must agree.
 */
#include "mail/messages/attachment_save.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "fakes/temp_dir.h"
#include "mail/messages/message_detail.h"
#include "mail/messages/mime.h"
#include "platform/atomic_file.h"
#include "text/base64.h"

namespace kelo::mail {
namespace {

namespace fs = std::filesystem;

// Expects text with bare line feeds. Text that already has CRLF would come out as CR CR LF, so the
// parts stay with bare line feeds until message_of converts the whole message once.
std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Breaks the text into lines of 76 characters, the most MIME allows for base64. The photo's
// 3,145,728 bytes become 4,194,304 characters on 55,189 lines, the last one 16 long.
std::string wrapped_base64(std::string_view bytes) {
    const std::string b64 = text::base64_encode(bytes);
    std::string out;
    for (std::size_t i = 0; i < b64.size(); i += 76) out += b64.substr(i, 76) + "\n";
    return out;
}

// 3 MB of a photo: many reads of the decoder, no pattern.
std::string photo_bytes() {
    // The seed is fixed and the generator's sequence is set by the standard, so each call gives
    // the same bytes and a failure can be repeated.
    std::mt19937 rng(3);
    std::string s(3u << 20, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

struct SavedCase {
    const char* what;
    std::string part;      // headers and body of the attachment
    std::string expected;  // the bytes the saved file must hold
};

// The photo must stay first: the other tests use index 0 for an attachment large enough to be
// written in several pieces. In the quoted-printable case =E7 is one byte and the = at a line's
// end joins two lines, so neither the sign nor that break is in the expected bytes.
std::vector<SavedCase> saved_cases() {
    const std::string photo = photo_bytes();
    const std::string inner = "From: x@y\nSubject: interna\n\ncorpo interno\n";
    return {
        {"base64 photo",
         "Content-Type: image/jpeg; name=\"foto.jpg\"\nContent-Disposition: attachment; filename=\"foto.jpg\"\n"
         "Content-Transfer-Encoding: base64\n\n" +
             wrapped_base64(photo),
         photo},
        {"quoted-printable text",
         "Content-Type: text/plain; charset=iso-8859-1\nContent-Disposition: attachment; filename=\"nota.txt\"\n"
         "Content-Transfer-Encoding: quoted-printable\n\nor=E7amento de mar=E7o=\n aprovado\n",
         // Saved as sent: the charset is not converted.
         "or\xE7"
         "amento de mar\xE7o aprovado\r\n"},
        {"8bit spreadsheet",
         "Content-Type: text/csv\nContent-Disposition: attachment; filename=\"custos.csv\"\n\nitem;valor\nobra;10\n",
         "item;valor\r\nobra;10\r\n"},
        {"embedded message", "Content-Type: message/rfc822\n\n" + inner, crlf(inner)},
    };
}

std::string message_of(const std::vector<SavedCase>& cases) {
    std::string raw =
        "From: Ana <ana@exemplo.com.br>\nTo: bruno@exemplo.com\nSubject: Anexos\nMIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\nContent-Type: text/plain\n\nSeguem os anexos.\n";
    // The line break added after a part belongs to the boundary that follows and not to the
    // content: a part ending in "obra;10" and one line feed is saved with exactly one CRLF at its
    // end.
    for (const auto& c : cases) raw += "--b1\n" + c.part + "\n";
    return crlf(raw + "--b1--\n");
}

TEST(AttachmentSave, SavedFileHoldsTheAttachmentsBytes) {
    const auto cases = saved_cases();
    const std::string raw = message_of(cases);
    test::TempDir dir;
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const fs::path path = dir.path() / ("anexo-" + std::to_string(i));
        ASSERT_TRUE(save_attachment(raw, i, path));
        const std::string saved = test::read_text(path);
        // The embedded message is written out by the parser; the rest is exact.
        if (std::string_view(cases[i].what) == "embedded message")
            EXPECT_NE(saved.find("corpo interno"), std::string::npos);
        else
            EXPECT_EQ(saved, cases[i].expected);
        auto in_memory = find_attachment(raw, i);
        ASSERT_TRUE(in_memory);
        EXPECT_EQ(saved, in_memory->contents);
        auto info = find_attachment_info(raw, i);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->filename, in_memory->filename);
        // The size told beforehand is that of the decoded bytes, not of the longer base64 text in
        // the message.
        EXPECT_EQ(info->size, saved.size());
        EXPECT_EQ(test::mode_of(path), 0644u);
    }
}

TEST(AttachmentSave, FailuresLeaveTheFileAsItWas) {
    const auto cases = saved_cases();
    const std::string raw = message_of(cases);
    test::TempDir dir;
    const fs::path path = dir.path() / "foto.jpg";
    ASSERT_TRUE(platform::write_file_atomic(path, "antiga", 0644));

    // The index equal to the count is the first one past the end.
    auto beyond = save_attachment(raw, static_cast<std::uint32_t>(cases.size()), path);
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error(), kAttachmentNotFound);
    auto unreadable = save_attachment("", 0, path);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), kUnreadableMessage);
    // The target's folder does not exist, and saving fails instead of creating it.
    EXPECT_FALSE(save_attachment(raw, 0, dir.path() / "sem-pasta" / "foto.jpg"));

    // A write that fails halfway: the bytes stop there and the old file stays.
    std::size_t pieces = 0, after_refusal = 0;
    auto refused = platform::write_file_atomic_from(
        path,
        [&](const platform::FileChunkWriter& put) {
            // The first two pieces go through and the third is refused, which leaves pieces at 3.
            // A further call would raise it to 4 and be counted in after_refusal, so zero there
            // shows that writing stopped at the refusal.
            auto done = write_attachment(raw, 0, [&](std::string_view bytes) {
                if (pieces++ == 2) return false;
                if (pieces > 3) ++after_refusal;
                return put(bytes);
            });
            EXPECT_FALSE(done);
            if (!done) {
                EXPECT_EQ(done.error(), kAttachmentNotWritten);
            }
            // Passing the failure on as false makes the atomic write give up, so the old content
            // is not replaced.
            return done.has_value();
        },
        0644);
    EXPECT_FALSE(refused);
    EXPECT_EQ(after_refusal, 0u);
    EXPECT_EQ(test::read_text(path), "antiga");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1u) << "a temporary file was left behind";
}

TEST(AttachmentSave, ParseReadsOnlyTheGivenBytes) {
    // The parser reads the caller's bytes where they are: a message that is a
    // slice of a larger buffer ends where the slice ends.
    const auto cases = saved_cases();
    const std::string raw = message_of(cases);
    // A further PDF part follows directly after the message in the same buffer, so reading past
    // the slice could show up as a fifth attachment.
    const std::string buffer = raw + crlf("--b1\nContent-Type: application/pdf; name=\"a-mais.pdf\"\n\nPDF\n--b1--\n");
    const std::string_view slice(buffer.data(), raw.size());
    auto m = build_message_detail(slice, {}, std::nullopt);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->attachments.size(), cases.size());
    EXPECT_EQ(m->text, "Seguem os anexos.");
    auto photo = find_attachment(slice, 0);
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->contents, cases[0].expected);
}

}  // namespace
}  // namespace kelo::mail

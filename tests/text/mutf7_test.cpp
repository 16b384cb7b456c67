// Modified UTF-7 mailbox names: the examples of the protocol's definition,
// round trips of names in several scripts, and names that are not valid.
#include <gtest/gtest.h>

#include "text/mutf7.h"

using kelo::text::decode_mutf7;
using kelo::text::encode_mutf7;

TEST(ModifiedUtf7, EncodesAndDecodesNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"INBOX", "INBOX"},
        {"Caixa de saída", "Caixa de sa&AO0-da"},
        {"Itens Excluídos", "Itens Exclu&AO0-dos"},
        {"~peter/mail/台北/日本語", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        {"Tom & Jerry", "Tom &- Jerry"},
        {"&", "&-"},
        {"😀 emoji", "&2D3eAA- emoji"},
        {"ação", "a&AOcA4w-o"},
        {"", ""},
    };
    for (const auto& [utf8, wire] : cases) {
        EXPECT_EQ(encode_mutf7(utf8), wire) << utf8;
        EXPECT_EQ(decode_mutf7(wire), utf8) << wire;
    }
}

TEST(ModifiedUtf7, RefusesInvalidNames) {
    for (const char* bad : {"&Jjo", "&AO0", "a&-&", "&AOk!-", "&AGE-", "&2D0-", "&3gA-", "caf\xc3\xa9", "&AO1-"}) {
        EXPECT_FALSE(decode_mutf7(bad)) << bad;
    }
}

TEST(ModifiedUtf7, InvalidUtf8IsSentAsReplacement) {
    EXPECT_EQ(encode_mutf7("a\xff"
                           "b"),
              "a&,,0-b");
}

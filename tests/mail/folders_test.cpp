// Folder records from LIST answers: decoded paths, display names, roles (a
// special-use attribute before the name), selectability and the order.
#include <gtest/gtest.h>

#include "mail/folders.h"

using namespace kelo::mail;
using kelo::model::MailFolderRole;
using kelo::net::imap::ListItem;

namespace {

TEST(MailFolders, RolesNamesAndSelectable) {
    struct Case {
        ListItem item;
        std::string path, name;
        MailFolderRole role;
        bool selectable;
    };
    const Case cases[] = {
        {{{"\\Trash"}, '/', "inbox"}, "inbox", "inbox", MailFolderRole::inbox, true},
        {{{"\\Sent"}, '/', "Archive"}, "Archive", "Archive", MailFolderRole::sent, true},
        {{{"\\Flagged", "\\Junk"}, '/', "X"}, "X", "X", MailFolderRole::junk, true},
        {{{"\\Sent", "\\Trash"}, '/', "Y"}, "Y", "Y", MailFolderRole::sent, true},
        {{{}, '/', "Lixo Eletr&APQ-nico"}, "Lixo Eletrônico", "Lixo Eletrônico", MailFolderRole::junk, true},
        {{{}, '/', "Lixo"}, "Lixo", "Lixo", MailFolderRole::trash, true},
        {{{}, '/', "Itens Exclu&AO0-dos"}, "Itens Excluídos", "Itens Excluídos", MailFolderRole::trash, true},
        {{{}, '/', "ITENS EXCLUIDOS"}, "ITENS EXCLUIDOS", "ITENS EXCLUIDOS", MailFolderRole::trash, true},
        {{{}, '/', " Rascunhos "}, " Rascunhos ", " Rascunhos ", MailFolderRole::drafts, true},
        {{{}, '/', "Junk E-mail"}, "Junk E-mail", "Junk E-mail", MailFolderRole::junk, true},
        {{{}, '/', "Sent Items 2"}, "Sent Items 2", "Sent Items 2", MailFolderRole::other, true},
        {{{}, '/', "Caixa de Sa&AO0-da"}, "Caixa de Saída", "Caixa de Saída", MailFolderRole::other, true},
        {{{}, '/', "Projetos/Arquivados"}, "Projetos/Arquivados", "Arquivados", MailFolderRole::archive, true},
        {{{}, '.', "INBOX.Drafts"}, "INBOX.Drafts", "Drafts", MailFolderRole::drafts, true},
        {{{}, std::nullopt, "a/Drafts"}, "a/Drafts", "a/Drafts", MailFolderRole::other, true},
        {{{}, '/', "Pasta/"}, "Pasta/", "", MailFolderRole::other, true},
        {{{"\\NONEXISTENT"}, '/', "Gone"}, "Gone", "Gone", MailFolderRole::other, false},
        {{{"\\Noselect", "\\HasChildren"}, '/', "[Gmail]"}, "[Gmail]", "[Gmail]", MailFolderRole::other, false},
        {{{"\\HasNoChildren"}, '/', "ARQUIVO"}, "ARQUIVO", "ARQUIVO", MailFolderRole::archive, true},
        // Not valid modified UTF-7: kept as listed, never dropped.
        {{{}, '/', "Conta &Jjo"}, "Conta &Jjo", "Conta &Jjo", MailFolderRole::other, true},
    };
    std::vector<ListItem> items;
    for (const auto& c : cases) items.push_back(c.item);
    auto folders = collect_mail_folders(items);
    ASSERT_EQ(folders.size(), std::size(cases));
    for (std::size_t i = 0; i < folders.size(); ++i) {
        SCOPED_TRACE(cases[i].item.mailbox);
        EXPECT_EQ(folders[i].path, cases[i].path);
        EXPECT_EQ(folders[i].name, cases[i].name);
        EXPECT_EQ(folders[i].role, cases[i].role);
        EXPECT_EQ(folders[i].selectable, cases[i].selectable);
        EXPECT_EQ(folders[i].unread, 0u);
    }
    EXPECT_TRUE(collect_mail_folders({}).empty());
}

TEST(MailFolders, SortsByRoleThenLowerCasedPathKeepingTies) {
    std::vector<kelo::model::MailFolder> f = {
        {"zeta", "zeta", MailFolderRole::other},      {"Trash", "Trash", MailFolderRole::trash},
        {"Beta", "Beta", MailFolderRole::other},      {"alfa", "alfa", MailFolderRole::other},
        {"ÉPOCA", "ÉPOCA", MailFolderRole::other},    {"beta", "beta", MailFolderRole::other},
        {"INBOX", "INBOX", MailFolderRole::inbox},    {"Sent", "Sent", MailFolderRole::sent},
        {"Drafts", "Drafts", MailFolderRole::drafts},
    };
    sort_mail_folders(f);
    std::vector<std::string> paths;
    for (const auto& x : f) paths.push_back(x.path);
    EXPECT_EQ(paths,
              (std::vector<std::string>{"INBOX", "Drafts", "Sent", "Trash", "alfa", "Beta", "beta", "zeta", "ÉPOCA"}));
}

}  // namespace

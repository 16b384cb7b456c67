#include "mail/mailbox/folders.h"

#include <algorithm>
#include <array>

#include "core/log.h"
#include "text/ascii.h"
#include "text/mutf7.h"
#include "text/unicode_case.h"
#include "text/unicode_space.h"
#include "text/utf8.h"

namespace kelo::mail {
namespace {

using model::MailFolderRole;

struct RoleNames {
    MailFolderRole role;
    std::initializer_list<std::string_view> names;
};

const std::array<RoleNames, 5> kRoleNames{{
    {MailFolderRole::sent,
     {"sent", "enviados", "enviadas", "sent mail", "sent items", "sent messages", "itens enviados",
      "mensagens enviadas"}},
    {MailFolderRole::drafts, {"draft", "drafts", "rascunho", "rascunhos"}},
    {MailFolderRole::trash,
     {"bin", "lixo", "trash", "deleted", "lixeira", "deleted items", "itens apagados", "itens excluidos",
      "itens excluídos", "deleted messages"}},
    {MailFolderRole::junk,
     {"junk", "spam", "bulk mail", "junk email", "junk e-mail", "lixo eletronico", "lixo eletrônico"}},
    {MailFolderRole::archive, {"archive", "arquivo", "archives", "arquivos", "arquivados", "arquivadas"}},
}};

std::optional<MailFolderRole> special_use_role(const std::vector<std::string>& attributes) {
    for (const auto& a : attributes) {
        if (text::iequals_ascii(a, "\\Archive")) return MailFolderRole::archive;
        if (text::iequals_ascii(a, "\\Drafts")) return MailFolderRole::drafts;
        if (text::iequals_ascii(a, "\\Junk")) return MailFolderRole::junk;
        if (text::iequals_ascii(a, "\\Sent")) return MailFolderRole::sent;
        if (text::iequals_ascii(a, "\\Trash")) return MailFolderRole::trash;
    }
    return std::nullopt;
}

int role_rank(MailFolderRole r) {
    switch (r) {
        case MailFolderRole::inbox: return 0;
        case MailFolderRole::drafts: return 1;
        case MailFolderRole::sent: return 2;
        case MailFolderRole::archive: return 3;
        case MailFolderRole::junk: return 4;
        case MailFolderRole::trash: return 5;
        case MailFolderRole::other: break;
    }
    return 6;
}

// The path of a mailbox name that does not come back from its decoded text
// unchanged: this mark, then the name's bytes, printable ASCII and whole
// UTF-8 sequences as they are, every other byte and "%" as "%XX". No
// decoded name begins with the mark (one that would is given such a path
// itself), so the two kinds of path never meet.
constexpr std::string_view kListedAsIs = "\xEF\xBF\xBF";  // U+FFFF, a noncharacter

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string listed_as_is_path(std::string_view mailbox) {
    static constexpr std::string_view kHex = "0123456789ABCDEF";
    std::string out(kListedAsIs);
    for (std::size_t i = 0; i < mailbox.size();) {
        auto c = static_cast<unsigned char>(mailbox[i]);
        if (c >= 0x20 && c < 0x7f && c != '%') {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c >= 0x80) {
            std::size_t n = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
            if (n != 0 && n <= mailbox.size() - i && text::is_valid_utf8(mailbox.substr(i, n))) {
                out += mailbox.substr(i, n);
                i += n;
                continue;
            }
        }
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        ++i;
    }
    return out;
}

// The bytes of a listed_as_is_path (without its mark); none when an escape is broken.
std::optional<std::string> listed_mailbox(std::string_view escaped) {
    std::string out;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '%') {
            out += escaped[i];
            continue;
        }
        if (escaped.size() - i < 3) return std::nullopt;
        int hi = hex_value(escaped[i + 1]), lo = hex_value(escaped[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

}  // namespace

std::string folder_path_of(std::string_view mailbox) {
    auto decoded = text::decode_mutf7(mailbox);
    if (decoded && !decoded->starts_with(kListedAsIs) && text::encode_mutf7(*decoded) == mailbox) return *decoded;
    return listed_as_is_path(mailbox);
}

std::string folder_display_name(std::string_view path, std::optional<char> delimiter) {
    if (!delimiter) return std::string(path);
    auto at = path.rfind(*delimiter);
    return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

MailFolderRole folder_role(std::string_view path, std::string_view display_name) {
    if (text::iequals_ascii(path, "INBOX")) return MailFolderRole::inbox;
    auto name = text::unicode_lower(text::trim_unicode_space(display_name));
    for (const auto& entry : kRoleNames)
        if (std::find(entry.names.begin(), entry.names.end(), name) != entry.names.end()) return entry.role;
    return MailFolderRole::other;
}

std::vector<model::MailFolder> collect_mail_folders(std::span<const net::imap::ListItem> items) {
    std::vector<model::MailFolder> out;
    out.reserve(items.size());
    for (const auto& item : items) {
        model::MailFolder f;
        f.path = folder_path_of(item.mailbox);
        // The name shown is the decoded one whenever there is one; the bytes
        // as text otherwise.
        auto shown = text::decode_mutf7(item.mailbox).value_or(text::utf8_lossy(item.mailbox));
        f.name = folder_display_name(shown, item.delimiter);
        f.selectable = std::none_of(item.attributes.begin(), item.attributes.end(), [](const std::string& a) {
            return text::iequals_ascii(a, "\\Noselect") || text::iequals_ascii(a, "\\NonExistent");
        });
        if (text::iequals_ascii(shown, "INBOX"))
            f.role = MailFolderRole::inbox;
        else
            f.role = special_use_role(item.attributes).value_or(folder_role(shown, f.name));
        out.push_back(std::move(f));
    }
    return out;
}

void sort_mail_folders(std::vector<model::MailFolder>& folders) {
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i) keys.emplace_back(text::unicode_lower(folders[i].path), i);
    std::vector<std::size_t> order(folders.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        int ra = role_rank(folders[a].role), rb = role_rank(folders[b].role);
        if (ra != rb) return ra < rb;
        return keys[a].first < keys[b].first;
    });
    std::vector<model::MailFolder> sorted;
    sorted.reserve(folders.size());
    for (auto i : order) sorted.push_back(std::move(folders[i]));
    folders = std::move(sorted);
}

std::expected<std::string, MailError> encode_folder_path(std::string_view path) {
    auto refused = [](std::string what) {
        return std::unexpected(imap_error({net::imap::Error::Kind::Refused, std::move(what), {}, {}}));
    };
    if (path.find_first_of("\r\n") != std::string_view::npos) return refused("nome de pasta com quebra de linha");
    std::string mailbox;
    if (path.starts_with(kListedAsIs)) {
        auto listed = listed_mailbox(path.substr(kListedAsIs.size()));
        if (!listed) return refused("nome de pasta ilegível");
        mailbox = std::move(*listed);
    } else {
        mailbox = text::encode_mutf7(path);
    }
    if (mailbox.find_first_of("\r\n") != std::string::npos) return refused("nome de pasta com quebra de linha");
    return mailbox;
}

std::expected<std::vector<model::MailFolder>, MailError> list_remote_folders(net::imap::Client& client,
                                                                             bool with_unread, net::Deadline deadline) {
    net::imap::Command list("LIST");
    list.raw("\"\"").raw("*");
    // The entries are kept as they arrive, up to the cap; the rest are read
    // and dropped.
    std::vector<net::imap::ListItem> items;
    std::size_t listed = 0;
    const net::imap::Client::Taker take = [&](net::imap::Untagged& u) {
        if (u.kind != net::imap::Untagged::Kind::List) return false;
        if (!u.list) {
            // One entry that cannot be read hides no other folder.
            logf("[mail] pasta ilegível na lista do servidor, deixada de fora: {}", u.unreadable);
            return true;
        }
        if (!encode_folder_path(folder_path_of(u.list->mailbox))) {
            // No command could name it again (STATUS, EXAMINE, COPY): the
            // others are listed without it.
            logf("[mail] pasta com quebra de linha no nome, deixada de fora da lista");
            return true;
        }
        ++listed;
        if (items.size() < kMaxListedFolders || text::iequals_ascii(u.list->mailbox, "INBOX"))
            items.push_back(std::move(*u.list));
        return true;
    };
    auto done = client.run_taking(list, take, deadline);
    if (!done) return std::unexpected(imap_error(done.error()));
    if (listed > items.size())
        logf("[mail] o servidor listou {} pastas, mais que o limite de {}: {} ficaram de fora da lista", listed,
             kMaxListedFolders, listed - items.size());
    auto folders = collect_mail_folders(items);
    if (with_unread) {
        for (std::size_t i = 0; i < folders.size(); ++i) {
            auto& f = folders[i];
            if (!f.selectable) continue;
            // The name as listed: the same as the encoded path, and right
            // even for a name that did not decode.
            auto st = client.status(items[i].mailbox, "(UNSEEN)", deadline);
            if (!st) {
                auto e = imap_error(st.error());
                if (e.kind == MailErrorKind::Other) continue;
                return std::unexpected(e);
            }
            auto it = st->items.find("UNSEEN");
            f.unread =
                it == st->items.end() ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(it->second, UINT32_MAX));
        }
    }
    sort_mail_folders(folders);
    return folders;
}

}  // namespace kelo::mail

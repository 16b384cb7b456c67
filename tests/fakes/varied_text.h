#pragma once
// A long text of every width of character (one to four bytes in UTF-8,
// quotes, backslashes, a line feed and a control character), so that a
// cut anywhere in it falls inside characters as well as between them.
#include <cstddef>
#include <iterator>
#include <string>

namespace kelo::test {

inline std::string varied_text(std::size_t bytes) {
    static const char* kParts[] = {"Relatório de ação ", "€ 1.234,56 ", "中文 ", "\xF0\x9F\x93\x8E anexo ",
                                   "\"aspas\" e \\barra\\\n\x01"};
    std::string out;
    for (std::size_t i = 0; out.size() < bytes; ++i) out += kParts[(i * 7) % std::size(kParts)];
    return out;
}

}  // namespace kelo::test

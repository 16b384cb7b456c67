#pragma once
// The quick reading of a JSON string that nearly every text delta takes:
// sixteen bytes at a time up to the closing quote, the simple escapes
// decoded on the way. Anything else (\u escapes, control bytes, a string
// that runs to the end of the bytes) is left to the full reader in
// providers/fast_delta.h.
#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/utf8.h"

namespace kelo::providers {

// The character a one-letter JSON escape ("\\n" and the like) stands for;
// 0 for "u" and anything that is no escape.
inline char simple_escape(char letter) {
    switch (letter) {
        case '"': return '"';
        case '\\': return '\\';
        case '/': return '/';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        default: return 0;
    }
}

// Writes the text of the JSON string whose opening quote is at `at` to `w`
// and answers the byte after its closing quote; nullptr when this quick
// reading does not take it (what it wrote is then of no use). `w` must have
// room for `end - at` bytes: the text is copied sixteen bytes at a time.
inline const char* write_simple_json_string(const char* at, const char* end, char*& w) {
    if (at == end || *at != '"') return nullptr;
#if defined(__SSE2__)
    const char* q = at + 1;
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i below_space = _mm_set1_epi8(0x1F);
    const char* first_high = nullptr;  // the first byte that is not ASCII
    while (end - q >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                    _mm_cmpeq_epi8(_mm_max_epu8(v, below_space), below_space));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
        auto m = static_cast<unsigned>(_mm_movemask_epi8(stop));
        auto h = static_cast<unsigned>(_mm_movemask_epi8(v));
        if (!m) {
            if (h && !first_high) first_high = q + __builtin_ctz(h);
            q += 16;
            w += 16;
            continue;
        }
        auto i = static_cast<unsigned>(__builtin_ctz(m));
        if (unsigned before = h & ((1u << i) - 1); before && !first_high) first_high = q + __builtin_ctz(before);
        q += i;
        w += i;
        if (*q == '"') {
            // Escapes decode to ASCII, which cannot end or begin a UTF-8
            // sequence: the raw bytes are valid exactly when the text is.
            if (first_high && !text::is_valid_utf8(std::string_view(first_high, static_cast<std::size_t>(q - first_high))))
                return nullptr;
            return q + 1;
        }
        if (*q != '\\' || end - q < 2) return nullptr;  // a control byte
        char c = simple_escape(q[1]);
        if (!c) return nullptr;  // \u and anything wrong
        *w++ = c;
        q += 2;
    }
#endif
    return nullptr;
}

}  // namespace kelo::providers

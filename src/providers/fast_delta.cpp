#include "providers/fast_delta.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "providers/json_string.h"
#include "text/utf8.h"

namespace kelo::providers::fast_delta {
namespace {

// What a byte means inside a JSON string.
enum : std::uint8_t { kPlain, kQuote, kBackslash, kControl, kHigh };

constexpr std::array<std::uint8_t, 256> kClass = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = kControl;
    for (int c = 0x80; c < 0x100; ++c) t[c] = kHigh;
    t['"'] = kQuote;
    t['\\'] = kBackslash;
    return t;
}();

std::uint8_t byte_class(char c) { return kClass[static_cast<unsigned char>(c)]; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

template <class Word>
Word load(const char* p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// `text` is at `p` (which has room for it); compared a word at a time.
bool same_bytes(const char* p, std::string_view text) {
    const char* q = text.data();
    std::size_t n = text.size();
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8)
            if (load<std::uint64_t>(p + i) != load<std::uint64_t>(q + i)) return false;
        return load<std::uint64_t>(p + n - 8) == load<std::uint64_t>(q + n - 8);
    }
    if (n >= 4)
        return load<std::uint32_t>(p) == load<std::uint32_t>(q) &&
               load<std::uint32_t>(p + n - 4) == load<std::uint32_t>(q + n - 4);
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != q[i]) return false;
    return true;
}

// Strings are scanned eight bytes at a time; the first byte of a word is its
// lowest.
static_assert(std::endian::native == std::endian::little);

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The high bit of every byte of `v` that is below `limit` (at most 0x80).
// Only the lowest bit set is sure to be right: a borrow may set bits above it.
constexpr std::uint64_t bytes_below(std::uint64_t v, std::uint8_t limit) {
    return (v - kOnes * limit) & ~v & kHighBits;
}
constexpr std::uint64_t bytes_equal(std::uint64_t v, char c) {
    return bytes_below(v ^ (kOnes * static_cast<std::uint8_t>(c)), 1);
}

bool is_ws(char c) { return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\n' || c == '\r' || c == '\t'); }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A cursor over one payload. Every reader returns false on anything it does
// not accept; the position is then of no further use.
class Scanner {
public:
    explicit Scanner(std::string_view s) : begin_(s.data()), p_(s.data()), end_(s.data() + s.size()) {}

    const char* pos() const { return p_; }

    // Notes in `layout` where the strings read into nothing or into `text`
    // lie.
    void record(Layout* layout, const std::string* text) {
        layout_ = layout;
        text_ = text;
    }

    // Takes `c` when it comes next, after whitespace.
    bool token(char c) {
        if (p_ != end_ && *p_ == c) {
            ++p_;
            return true;
        }
        skip_ws();
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }

    bool at_end() {
        skip_ws();
        return p_ == end_;
    }

    // `text` exactly, without whitespace before it.
    bool literal(std::string_view text) {
        if (static_cast<std::size_t>(end_ - p_) < text.size() || !same_bytes(p_, text)) return false;
        p_ += text.size();
        return true;
    }

    // A key written without escapes that is one of `keys` from `from` on,
    // and the colon after it: its index, or N when it is none of them. The
    // keys are given as written without whitespace: "\"name\":".
    template <std::size_t N>
    std::size_t key(const std::array<std::string_view, N>& keys, std::size_t from) {
        std::size_t room = static_cast<std::size_t>(end_ - p_);
        for (std::size_t i = from; i < N; ++i) {
            if (room >= keys[i].size() && same_bytes(p_, keys[i])) {
                p_ += keys[i].size();
                return i;
            }
        }
        // Whitespace around the key or before the colon.
        if (!token('"')) return N;
        room = static_cast<std::size_t>(end_ - p_);
        for (std::size_t i = from; i < N; ++i) {
            std::string_view name = keys[i].substr(1, keys[i].size() - 2);  // name"
            if (room >= name.size() && same_bytes(p_, name)) {
                p_ += name.size();
                return token(':') ? i : N;
            }
        }
        return N;
    }

    // The string "`text`" written without escapes; `text` has plain bytes only.
    bool exact_string(std::string_view text) {
        skip_ws();
        std::size_t n = text.size() + 2;
        if (static_cast<std::size_t>(end_ - p_) < n || p_[0] != '"' || p_[n - 1] != '"' || !same_bytes(p_ + 1, text))
            return false;
        p_ += n;
        return true;
    }

    bool null() { return word("null"); }

    bool boolean(bool& value) {
        if (word("true")) {
            value = true;
            return true;
        }
        if (word("false")) {
            value = false;
            return true;
        }
        return false;
    }

    // A non-negative integer of at most 18 digits, without fraction or
    // exponent (the full parser reads it as an unsigned integer).
    bool integer() {
        skip_ws();
        const char* start = p_;
        if (p_ != end_ && *p_ == '0') {
            ++p_;
        } else {
            while (p_ != end_ && is_digit(*p_)) ++p_;
        }
        std::size_t n = static_cast<std::size_t>(p_ - start);
        if (n == 0 || n > 18) return false;
        return p_ == end_ || !(is_digit(*p_) || *p_ == '.' || *p_ == 'e' || *p_ == 'E');
    }

    // A string; its unescaped text is appended to `out` when given. Accepts
    // exactly what the full parser accepts: the escapes of JSON, surrogate
    // pairs only as pairs, no raw control bytes, well-formed UTF-8.
    bool string(std::string* out) {
        if (!token('"')) return false;
        if (layout_ && (out == nullptr || out == text_)) {
            if (layout_->count == layout_->holes.size()) {
                layout_ = nullptr;  // too many strings to be worth it: nothing is kept
                overflow_ = true;
            } else {
                layout_->holes[layout_->count++] = {static_cast<std::uint32_t>(p_ - 1 - begin_), 0, out != nullptr};
            }
        }
        bool ok = string_body(out);
        if (ok && layout_ && (out == nullptr || out == text_))
            layout_->holes[layout_->count - 1].end = static_cast<std::uint32_t>(p_ - begin_);
        return ok;
    }

    bool overflowed() const { return overflow_; }

private:
    // After the opening quote: the rest of a string.
    bool string_body(std::string* out) {
        const char* raw = p_;
        const char* run = p_;
        bool high = false;
        for (;;) {
            // Eight bytes at a time up to a quote, backslash or control byte.
            while (end_ - p_ >= 8) {
                auto v = load<std::uint64_t>(p_);
                auto stop = bytes_equal(v, '"') | bytes_equal(v, '\\') | bytes_below(v, 0x20);
                if (stop) {
                    int k = __builtin_ctzll(stop) / 8;
                    if (k) high |= (v & kHighBits & (~0ULL >> (64 - 8 * k))) != 0;
                    p_ += k;
                    break;
                }
                high |= (v & kHighBits) != 0;
                p_ += 8;
            }
            while (p_ != end_ && byte_class(*p_) == kPlain) ++p_;
            if (p_ == end_) return false;
            switch (byte_class(*p_)) {
                case kQuote:
                    if (out) out->append(run, p_);
                    if (high && !text::is_valid_utf8(std::string_view(raw, static_cast<std::size_t>(p_ - raw)))) return false;
                    ++p_;
                    return true;
                case kHigh:
                    high = true;
                    ++p_;
                    break;
                case kBackslash:
                    if (out) out->append(run, p_);
                    if (!escape(out)) return false;
                    run = p_;
                    break;
                default:
                    return false;  // a raw control byte
            }
        }
    }

public:
    bool string_or_null(std::string* out) { return null() || string(out); }

private:
    void skip_ws() {
        while (p_ != end_ && is_ws(*p_)) ++p_;
    }

    bool word(std::string_view w) {
        skip_ws();
        if (static_cast<std::size_t>(end_ - p_) < w.size() || !same_bytes(p_, w)) return false;
        p_ += w.size();
        return true;
    }

    bool hex4(char32_t& cp) {
        if (end_ - p_ < 4) return false;
        cp = 0;
        for (int i = 0; i < 4; ++i) {
            int v = hex_value(p_[i]);
            if (v < 0) return false;
            cp = cp << 4 | static_cast<char32_t>(v);
        }
        p_ += 4;
        return true;
    }

    // At a backslash: one escape sequence.
    bool escape(std::string* out) {
        ++p_;
        if (p_ == end_) return false;
        char c = *p_++;
        if (char plain = simple_escape(c)) {
            if (out) out->push_back(plain);
            return true;
        }
        if (c != 'u') return false;
        char32_t cp;
        if (!hex4(cp)) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            char32_t low;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
        }
        if (out) text::append_utf8(*out, cp);
        return true;
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    Layout* layout_ = nullptr;
    const std::string* text_ = nullptr;
    bool overflow_ = false;
};

// An object whose keys are taken from `keys`, in that order, each at most
// once; `value(i)` reads the value of keys[i]. Every key whose bit is set in
// `required` must be there.
template <std::size_t N, class ReadValue>
bool object(Scanner& s, const std::array<std::string_view, N>& keys, unsigned required, ReadValue&& value) {
    static_assert(N <= 32);
    if (!s.token('{')) return false;
    unsigned seen = 0;
    if (!s.token('}')) {
        std::size_t next = 0;
        do {
            std::size_t i = s.key(keys, next);
            if (i == N || !value(i)) return false;
            seen |= 1u << i;
            next = i + 1;
        } while (s.token(','));
        if (!s.token('}')) return false;
    }
    return (required & ~seen) == 0;
}

// Reads `data` by the layout of the payload accepted before it: the same
// bytes around each string, strings where it had strings.
// `span`: where the text string lies in `data`, when there is one.
bool by_layout(const Layout& layout, std::string_view data, std::string& out, std::optional<std::pair<std::size_t, std::size_t>>& span) {
    span.reset();
    if (!layout.valid) return false;
    const char* p = data.data();
    const char* end = p + data.size();
    const char* prev = layout.bytes.data();
    auto same = [&](std::size_t from, std::size_t len) {
        if (static_cast<std::size_t>(end - p) < len || std::memcmp(p, prev + from, len) != 0) return false;
        p += len;
        return true;
    };
    auto string_here = [&](bool text) {
        Scanner s(std::string_view(p, static_cast<std::size_t>(end - p)));
        if (!s.string(text ? &out : nullptr)) return false;
        if (text) span.emplace(static_cast<std::size_t>(p - data.data()), static_cast<std::size_t>(s.pos() - data.data()));
        p = s.pos();
        return true;
    };
    auto rest_same = [&](std::size_t from) {
        std::size_t len = layout.bytes.size() - from;
        return static_cast<std::size_t>(end - p) == len && std::memcmp(p, prev + from, len) == 0;
    };
    std::size_t before = out.size();
    // Usually only the text differs: the bytes before and after it are
    // compared in one piece each (strings among them were checked when
    // the earlier payload was read).
    for (std::size_t i = 0; i < layout.count; ++i) {
        if (!layout.holes[i].text) continue;
        if (same(0, layout.holes[i].begin) && string_here(true) && rest_same(layout.holes[i].end)) return true;
        p = data.data();
        out.resize(before);
        span.reset();
        break;
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i < layout.count; ++i) {
        const auto& hole = layout.holes[i];
        if (!same(at, hole.begin - at) || !string_here(hole.text)) {
            out.resize(before);
            span.reset();
            return false;
        }
        at = hole.end;
    }
    if (rest_same(at)) return true;
    out.resize(before);
    span.reset();
    return false;
}

// Reads `data` by the memo's layout, else with `scan` (which reads through
// the scanner it is given and appends the text to `out`), whose layout then
// becomes the memo's.
template <class Info, class Scan>
std::optional<Info> read_payload(std::string_view data, std::string& out, Memo<Info>* memo, Scan&& scan) {
    std::size_t before = out.size();
    if (memo) {
        memo->text_known = false;
        std::optional<std::pair<std::size_t, std::size_t>> span;
        if (by_layout(memo->layout, data, out, span)) {
            if (span) {
                memo->text_known = true;
                memo->text_begin = static_cast<std::uint32_t>(span->first);
                memo->text_end = static_cast<std::uint32_t>(span->second);
            }
            return memo->info;
        }
        out.resize(before);
        memo->layout.valid = false;
        memo->layout.count = 0;
    }
    Scanner s(data);
    if (memo) s.record(&memo->layout, &out);
    Info info{};
    if (!scan(s, info) || !s.at_end()) {
        out.resize(before);
        if (memo) memo->layout.count = 0;
        return std::nullopt;
    }
    if (memo && !s.overflowed()) {
        memo->layout.bytes.assign(data);
        memo->layout.valid = true;
        memo->info = info;
        for (std::size_t i = 0; i < memo->layout.count; ++i) {
            if (!memo->layout.holes[i].text) continue;
            memo->text_known = true;
            memo->text_begin = memo->layout.holes[i].begin;
            memo->text_end = memo->layout.holes[i].end;
        }
    }
    return info;
}

}  // namespace

bool append_anthropic_text(std::string_view data, std::string& out, Memo<NoInfo>* memo) {
    static constexpr std::array<std::string_view, 3> kEvent{R"("type":)", R"("index":)", R"("delta":)"};
    static constexpr std::array<std::string_view, 2> kDelta{R"("type":)", R"("text":)"};
    return read_payload(data, out, memo, [&](Scanner& s, NoInfo&) {
               return object(s, kEvent, 0b111, [&](std::size_t i) {
                   switch (i) {
                       case 0: return s.exact_string("content_block_delta");
                       case 1: return s.integer();
                       default:
                           return object(s, kDelta, 0b11, [&](std::size_t j) {
                               return j == 0 ? s.exact_string("text_delta") : s.string(&out);
                           });
                   }
               });
           }).has_value();
}

std::size_t append_json_string(std::string_view at, std::string& out) {
    if (at.empty() || at.front() != '"') return 0;
    std::size_t before = out.size();
    Scanner s(at);
    if (!s.string(&out)) {
        out.resize(before);
        return 0;
    }
    return static_cast<std::size_t>(s.pos() - at.data());
}

std::optional<std::string> anthropic_text(std::string_view data) {
    std::string text;
    if (!append_anthropic_text(data, text)) return std::nullopt;
    return text;
}

std::optional<ChatChunkInfo> append_openai_chunk(std::string_view data, std::string& content,
                                                Memo<ChatChunkInfo>* memo) {
    static constexpr std::array<std::string_view, 9> kChunk{
        R"("id":)",           R"("object":)",             R"("created":)",
        R"("model":)",        R"("service_tier":)",       R"("system_fingerprint":)",
        R"("choices":)",      R"("usage":)",              R"("obfuscation":)"};
    static constexpr std::array<std::string_view, 4> kChoice{R"("index":)", R"("delta":)", R"("logprobs":)",
                                                             R"("finish_reason":)"};
    static constexpr std::array<std::string_view, 3> kDelta{R"("role":)", R"("content":)", R"("refusal":)"};
    return read_payload(data, content, memo, [&](Scanner& s, ChatChunkInfo& info) {
        auto delta = [&](std::size_t i) {
            switch (i) {
                case 0: return s.string(nullptr);
                case 1: return s.string_or_null(&content);
                default: return s.null();
            }
        };
        auto choice = [&](std::size_t i) {
            switch (i) {
                case 0: return s.integer();
                case 1: return object(s, kDelta, 0, delta);
                case 2: return s.null();
                default: return s.null() || s.string(&info.finish_reason.emplace());
            }
        };
        return object(s, kChunk, 1u << 6, [&](std::size_t i) {
            switch (i) {
                case 2: return s.integer();
                case 4:
                case 5: return s.string_or_null(nullptr);
                case 6: return s.token('[') && object(s, kChoice, 0b10, choice) && s.token(']');
                case 7:
                    info.usage_null = s.null();
                    return info.usage_null;
                default: return s.string(nullptr);
            }
        });
    });
}

std::optional<ChatChunk> openai_chunk(std::string_view data) {
    ChatChunk chunk;
    auto info = append_openai_chunk(data, chunk.content);
    if (!info) return std::nullopt;
    chunk.finish_reason = std::move(info->finish_reason);
    chunk.usage_null = info->usage_null;
    return chunk;
}

std::optional<bool> append_ollama_line(std::string_view line, std::string& content, Memo<bool>* memo) {
    static constexpr std::array<std::string_view, 4> kLine{R"("model":)", R"("created_at":)", R"("message":)",
                                                           R"("done":)"};
    static constexpr std::array<std::string_view, 3> kMessage{R"("role":)", R"("content":)", R"("images":)"};
    return read_payload(line, content, memo, [&](Scanner& s, bool& done) {
        return object(s, kLine, 0b1100, [&](std::size_t i) {
            switch (i) {
                case 2:
                    return object(s, kMessage, 0b10, [&](std::size_t j) {
                        switch (j) {
                            case 0: return s.string(nullptr);
                            case 1: return s.string(&content);
                            default: return s.null();
                        }
                    });
                case 3: return s.boolean(done);
                default: return s.string(nullptr);
            }
        });
    });
}

std::optional<OllamaLine> ollama_line(std::string_view line) {
    OllamaLine out;
    auto done = append_ollama_line(line, out.content);
    if (!done) return std::nullopt;
    out.done = *done;
    return out;
}

}  // namespace kelo::providers::fast_delta

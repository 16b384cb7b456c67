#pragma once
// The content-line syntax of iCalendar text (RFC 5545 section 3.1), shared by
// the reader and the writer: unfolding and folding physical lines, splitting
// a line into name, parameters and value, and the TEXT escapes. None of these
// fails; what cannot be read is dropped as each function says.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::calendar {

struct IcsParam {
    std::string key;    // ASCII letters upper-cased
    std::string value;  // every leading and trailing '"' removed

    bool operator==(const IcsParam&) const = default;
};

struct IcsProperty {
    std::string name;  // ASCII letters upper-cased
    std::vector<IcsParam> params;
    std::string value;  // as written: neither trimmed nor unescaped

    bool operator==(const IcsProperty&) const = default;
};

// The value of the first parameter named `key` (upper case), or none.
std::optional<std::string_view> first_ics_param(const std::vector<IcsParam>& params, std::string_view key);

// The logical lines of `text`: split at LF, one trailing CR removed, empty
// pieces dropped, and a piece that begins with a blank or a tab appended,
// without that character, to the line before it (a first piece keeps it).
std::vector<std::string> unfold_ics_lines(std::string_view text);

// The same lines as views, for reading without a copy of each line: a line
// that was not folded is a view into `text`, a folded one a view into a
// buffer of its own (allocated once). The views live as long as this object
// and `text`; it is neither copied nor moved.
class IcsLineViews {
public:
    explicit IcsLineViews(std::string_view text);
    IcsLineViews(const IcsLineViews&) = delete;
    IcsLineViews& operator=(const IcsLineViews&) = delete;

    std::span<const std::string_view> lines() const { return lines_; }

private:
    std::string joined_;  // the folded lines, back to back; never reallocated
    std::vector<std::string_view> lines_;
};

// The line cut at its first ':' into name and parameters (split at ';',
// pieces without '=' dropped) and the value; none without a ':'. A ':' inside
// a quoted parameter value also ends the name part.
std::optional<IcsProperty> split_ics_property(std::string_view line);

// The name part of a line as written: what comes before its first ';' or
// ':' (the whole line when it has neither), for skipping a line before
// splitting it.
std::string_view ics_line_name(std::string_view line);

// One "KEY=value" piece, cut at its first '='; none without one.
std::optional<IcsParam> split_ics_param(std::string_view piece);

// TEXT unescaping: "\n" and "\N" give LF, a backslash before any other
// character gives that character, a backslash at the very end is dropped.
std::string unescape_ics_text(std::string_view text);

// TEXT escaping: '\' ';' ',' are escaped, CR LF, LF and a lone CR become
// "\n", so the text never breaks its line.
std::string escape_ics_text(std::string_view text);

// The lines joined, each followed by CR LF, and folded so that no physical
// line holds more than 75 octets: a fold (CR LF and one blank) goes before
// the character that would pass the limit, never inside a character.
std::string fold_ics_lines(const std::vector<std::string>& lines);

// `text` without control characters (C0, DEL, C1), for ids that are written
// into a line unescaped.
std::string ics_safe_id(std::string_view text);

}  // namespace kelo::calendar

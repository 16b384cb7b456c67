// The reading and writing of every record, as walks over the record's field
// table and a column of its fields' functions (json/codec.h). The rules are
// those of json/json.h and schema.h.
#include "json/codec.h"

#include <span>

namespace kelo::json::detail {

namespace {

using Fields = std::span<const FieldEntry>;

Fields fields_of(const RecordTable& table) { return {table.fields, table.size}; }

// The table's accessor takes a mutable pointer because the readers use it too; the result goes
// back to const at once, so the writers can't change the record through it.
const void* field_in(const void* record, const FieldEntry& f) { return f.at(const_cast<void*>(record)); }

bool left_out(const void* record, const FieldEntry& f) { return f.empty && f.empty(field_in(record, f)); }

// The index of the field that `key` names (its key or its alias, the first
// field in order that matches), or -1.
int find_field(Fields fields, std::string_view key) {
    // A plain scan in table order. The index also numbers the field's bit in `seen` and its slot
    // in the column of functions, so the three must keep the same order.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].matches(key)) return static_cast<int>(i);
    }
    return -1;
}

// The first required field, in field order, that `seen` lacks.
bool check_missing(Fields fields, std::uint64_t seen, std::string& err) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Bit i stands for field i, which fits because a Record has at most 64 fields. With three
        // required fields and seen = 0b101, field 1 is the one reported.
        if (fields[i].required() && !(seen & (std::uint64_t{1} << i))) {
            err = missing_field(fields[i].key);
            return false;
        }
    }
    return true;
}

// ---- reading a parsed value

bool read_field(const nlohmann::json& v, void* record, const FieldEntry& f, ReadValueFn read, std::string& err) {
    // The field is left untouched and keeps what the record held before the read. The caller has
    // already marked it as seen, so a null still counts as present.
    if (f.null_default && v.is_null()) return true;
    return read(v, f.at(record), err);
}

bool read_object(const nlohmann::json& v, void* record, Fields fields, const ReadValueFn* read, std::string& err) {
    std::uint64_t seen = 0;
    // The parsed object is a sorted map, so fields are read in key order, not in text order, and
    // the first error found follows that order.
    for (const auto& [key, val] : v.get_ref<const nlohmann::json::object_t&>()) {
        int idx = find_field(fields, key);
        // Unknown keys are ignored.
        if (idx < 0) continue;
        auto bit = std::uint64_t{1} << idx;
        // Map keys are unique, so this catches one field given under both its key and its alias.
        if (seen & bit) {
            err = duplicate_field(fields[idx].key);
            return false;
        }
        seen |= bit;
        // On failure the record stays partly filled, with the fields read so far.
        if (!read_field(val, record, fields[idx], read[idx], err)) return false;
    }
    return check_missing(fields, seen, err);
}

// The values in field order; past the array's end, each field left must be
// defaulted.
bool read_array(const nlohmann::json& v, void* record, const RecordTable& table, const ReadValueFn* read,
                std::string& err) {
    const auto& arr = v.get_ref<const nlohmann::json::array_t&>();
    Fields fields = fields_of(table);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // With three fields and two elements, i = 2 is past the end: a defaulted third field keeps
        // its value, otherwise the error gives length 2.
        if (i < arr.size()) {
            if (!read_field(arr[i], record, fields[i], read[i], err)) return false;
        } else if (!fields[i].defaulted) {
            err = invalid_length(i, struct_length_expectation(table.name, table.size));
            return false;
        }
    }
    // Tested after the fields are read, so a bad element is reported ahead of a surplus one.
    if (arr.size() > fields.size()) {
        err = invalid_length(arr.size(), kFewerElements);
        return false;
    }
    return true;
}

// ---- reading text

bool read_field(TextReader& r, void* record, const FieldEntry& f, ReadTextFn read) {
    // One letter is enough to choose the path: read_null checks the whole word, so "nul" still
    // fails.
    if (f.null_default && r.peek() == 'n') return r.read_null();
    return read(r, f.at(record));
}

bool read_object(TextReader& r, void* record, Fields fields, const ReadTextFn* read) {
    if (!r.begin_object()) return false;
    std::uint64_t seen = 0;
    std::string_view key;
    int k;
    // next_key gives 1 for a key, 0 at the closing brace and -1 on error. The key may be a view of
    // the reader's scratch buffer, so it is looked up before the value is read.
    while ((k = r.next_key(key)) == 1) {
        int idx = find_field(fields, key);
        if (idx < 0) {
            // The value must still be consumed, or next_key would meet it where it expects a comma
            // or brace.
            if (!r.skip_value()) return false;
            continue;
        }
        auto bit = std::uint64_t{1} << idx;
        // Unlike the parsed form, the text can also repeat the very same key, and that is refused
        // here too.
        if (seen & bit) return r.fail(duplicate_field(fields[idx].key));
        seen |= bit;
        if (!read_field(r, record, fields[idx], read[idx])) return false;
    }
    // The reader already holds its error.
    if (k < 0) return false;
    std::string err;
    // The closing brace is consumed by now, so a missing field is reported at the position just
    // after the object.
    return check_missing(fields, seen, err) || r.fail(err);
}

// As for a parsed value; values past the last field are counted for the
// error.
bool read_array(TextReader& r, void* record, const RecordTable& table, const ReadTextFn* read) {
    if (!r.begin_array()) return false;
    Fields fields = fields_of(table);
    bool ended = false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Once next_element has returned 0 the bracket is consumed and the depth lowered; calling
        // it again would read from the enclosing container. The remaining fields are then only
        // checked for a default.
        if (!ended) {
            int e = r.next_element();
            if (e < 0) return false;
            ended = e == 0;
        }
        if (!ended) {
            if (!read_field(r, record, fields[i], read[i])) return false;
        } else if (!fields[i].defaulted) {
            return r.fail(invalid_length(i, struct_length_expectation(table.name, table.size)));
        }
    }
    // An array of exactly the right length does not end here: its bracket is met by the loop
    // below, with `extra` still 0.
    if (ended) return true;
    std::size_t extra = 0;
    int e;
    while ((e = r.next_element()) == 1) {
        ++extra;
        if (!r.skip_value()) return false;
    }
    if (e < 0) return false;
    // Three fields and five elements give extra = 2 and a reported length of 5.
    return extra == 0 || r.fail(invalid_length(fields.size() + extra, kFewerElements));
}

}  // namespace

bool read_record(const nlohmann::json& v, void* record, const RecordTable& table, const ReadValueFn* read,
                 std::string& err) {
    if (v.is_object()) return read_object(v, record, fields_of(table), read, err);
    if (v.is_array()) return read_array(v, record, table, read, err);
    err = invalid_type(describe(v), struct_expectation(table.name));
    return false;
}

bool read_record(TextReader& r, void* record, const RecordTable& table, const ReadTextFn* read) {
    // peek leaves the cursor on the bracket, which begin_object or begin_array then tests and
    // consumes.
    char c = r.peek();
    if (c == '{') return read_object(r, record, fields_of(table), read);
    if (c == '[') return read_array(r, record, table, read);
    return r.type_error(struct_expectation(table.name));
}

// ---- writing

void write_record(std::string& out, const void* record, const RecordTable& table, const WriteFn* write) {
    out += '{';
    bool first = true;
    Fields fields = fields_of(table);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const FieldEntry& f = fields[i];
        // Tested before the comma is written. The comma hangs on `first` rather than on i, since
        // leading fields can be left out: with a empty, fields a, b, c give {"b":…,"c":…}.
        if (left_out(record, f)) continue;
        if (!first) out += ',';
        first = false;
        out += '"';
        // Keys are copied without escaping, so a key in the table must not hold a quote, a
        // backslash or a control character.
        out += f.key;
        out += "\":";
        write[i](out, field_in(record, f));
    }
    out += '}';
}

// The keys are distinct (checked where the table is made): each field is
// added without looking for its key among the ones before it.
nlohmann::json record_value(const void* record, const RecordTable& table, const ValueFn<nlohmann::json>* value) {
    nlohmann::json obj = nlohmann::json::object();
    // Works on the underlying map, which sorts the members: this form does not keep field order.
    auto& members = *obj.get_ptr<nlohmann::json::object_t*>();
    Fields fields = fields_of(table);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (left_out(record, fields[i])) continue;
        members.emplace(std::string(fields[i].key), value[i](field_in(record, fields[i])));
    }
    return obj;
}

nlohmann::ordered_json record_ordered(const void* record, const RecordTable& table,
                                      const ValueFn<nlohmann::ordered_json>* value) {
    nlohmann::ordered_json obj = nlohmann::ordered_json::object();
    // Here the members are a vector, so appending keeps field order. The reserve counts left-out
    // fields as well, so the vector does not grow in the loop.
    auto& members = *obj.get_ptr<nlohmann::ordered_json::object_t*>();
    members.reserve(table.size);
    Fields fields = fields_of(table);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (left_out(record, fields[i])) continue;
        members.emplace_back(std::string(fields[i].key), value[i](field_in(record, fields[i])));
    }
    return obj;
}

}  // namespace kelo::json::detail

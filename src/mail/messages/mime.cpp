#include "mail/messages/mime.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

// A read-only GMime stream over bytes held elsewhere: the parser reads
// from them and the parsed parts' contents are substreams of the same
// bytes, so a message is never copied to be parsed. The bytes must outlive
// the stream and everything made from it.
struct KeloViewStream {
    GMimeStream parent;
    const char* data;
    gint64 size;
};
struct KeloViewStreamClass {
    GMimeStreamClass parent_class;
};

G_DEFINE_TYPE(KeloViewStream, kelo_view_stream, GMIME_TYPE_STREAM)

namespace {

gint64 view_end(GMimeStream* stream) {
    const gint64 size = reinterpret_cast<KeloViewStream*>(stream)->size;
    return stream->bound_end != -1 ? std::min(stream->bound_end, size) : size;
}

ssize_t view_read(GMimeStream* stream, char* buf, size_t len) {
    const gint64 n = std::min<gint64>(view_end(stream) - stream->position, static_cast<gint64>(len));
    if (n <= 0) return n < 0 ? -1 : 0;
    std::memcpy(buf, reinterpret_cast<KeloViewStream*>(stream)->data + stream->position, static_cast<size_t>(n));
    stream->position += n;
    return static_cast<ssize_t>(n);
}

ssize_t view_write(GMimeStream*, const char*, size_t) {
    errno = EBADF;
    return -1;
}

int view_flush(GMimeStream*) { return 0; }
int view_close(GMimeStream*) { return 0; }
gboolean view_eos(GMimeStream* stream) { return stream->position >= view_end(stream); }

int view_reset(GMimeStream* stream) {
    stream->position = stream->bound_start;
    return 0;
}

gint64 view_seek(GMimeStream* stream, gint64 offset, GMimeSeekWhence whence) {
    const gint64 end = view_end(stream);
    gint64 to = offset;
    if (whence == GMIME_STREAM_SEEK_CUR) to = stream->position + offset;
    if (whence == GMIME_STREAM_SEEK_END) to = end + offset;
    if (to < stream->bound_start || to > end) {
        errno = EINVAL;
        return -1;
    }
    stream->position = to;
    return to;
}

gint64 view_tell(GMimeStream* stream) { return stream->position; }
gint64 view_length(GMimeStream* stream) { return view_end(stream) - stream->bound_start; }

GMimeStream* view_new(const char* data, gint64 size, gint64 start, gint64 end) {
    auto* view = static_cast<KeloViewStream*>(g_object_new(kelo_view_stream_get_type(), nullptr));
    view->data = data;
    view->size = size;
    g_mime_stream_construct(GMIME_STREAM(view), start, end);
    return GMIME_STREAM(view);
}

GMimeStream* view_substream(GMimeStream* stream, gint64 start, gint64 end) {
    auto* view = reinterpret_cast<KeloViewStream*>(stream);
    return view_new(view->data, view->size, start, end);
}

}  // namespace

static void kelo_view_stream_init(KeloViewStream* view) {
    view->data = nullptr;
    view->size = 0;
}

static void kelo_view_stream_class_init(KeloViewStreamClass* klass) {
    GMimeStreamClass* c = GMIME_STREAM_CLASS(klass);
    c->read = view_read;
    c->write = view_write;
    c->flush = view_flush;
    c->close = view_close;
    c->eos = view_eos;
    c->reset = view_reset;
    c->seek = view_seek;
    c->tell = view_tell;
    c->length = view_length;
    c->substream = view_substream;
}

// A write-only GMime stream that hands each write to a function.
struct KeloSinkStream {
    GMimeStream parent;
    std::function<bool(std::string_view)>* put;
};
struct KeloSinkStreamClass {
    GMimeStreamClass parent_class;
};

G_DEFINE_TYPE(KeloSinkStream, kelo_sink_stream, GMIME_TYPE_STREAM)

namespace {

ssize_t sink_write(GMimeStream* stream, const char* buf, size_t len) {
    auto* sink = reinterpret_cast<KeloSinkStream*>(stream);
    errno = 0;
    if (!(*sink->put)(std::string_view(buf, len))) {
        if (errno == 0) errno = EIO;
        return -1;
    }
    stream->position += static_cast<gint64>(len);
    return static_cast<ssize_t>(len);
}

ssize_t sink_read(GMimeStream*, char*, size_t) {
    errno = EBADF;
    return -1;
}

gint64 sink_seek(GMimeStream*, gint64, GMimeSeekWhence) {
    errno = ESPIPE;
    return -1;
}

gint64 sink_length(GMimeStream*) { return -1; }
gboolean sink_eos(GMimeStream*) { return FALSE; }
int sink_reset(GMimeStream*) { return -1; }
GMimeStream* sink_substream(GMimeStream*, gint64, gint64) { return nullptr; }

void sink_finalize(GObject* object) {
    delete reinterpret_cast<KeloSinkStream*>(object)->put;
    G_OBJECT_CLASS(kelo_sink_stream_parent_class)->finalize(object);
}

}  // namespace

static void kelo_sink_stream_init(KeloSinkStream* sink) { sink->put = nullptr; }

static void kelo_sink_stream_class_init(KeloSinkStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = sink_finalize;
    GMimeStreamClass* c = GMIME_STREAM_CLASS(klass);
    c->read = sink_read;
    c->write = sink_write;
    c->flush = view_flush;
    c->close = view_close;
    c->eos = sink_eos;
    c->reset = sink_reset;
    c->seek = sink_seek;
    c->tell = view_tell;
    c->length = sink_length;
    c->substream = sink_substream;
}

namespace kelo::mail {

namespace {

// The message parsed from `stream`; null when GMime cannot read it.
platform::glib::Ref<GMimeMessage> construct(GMimeStream* stream) {
    platform::glib::Ref<GMimeParser> parser(g_mime_parser_new_with_stream(stream));
    return platform::glib::Ref<GMimeMessage>(g_mime_parser_construct_message(parser.get(), nullptr));
}

// "Name:" at the start of a line: printable ASCII but the colon, then
// blanks at most before the colon.
bool is_field_line(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && line[i] > ' ' && line[i] < 0x7f && line[i] != ':') ++i;
    if (i == 0) return false;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return i < line.size() && line[i] == ':';
}

// A message GMime could not read, made readable: the field lines at its
// start (a name, a colon, a value, and the value's folded continuations)
// stay the header; a folded line with no field before it goes to the text;
// the first other line ends the header block, and from there on all is
// text. The text keeps every byte it had.
std::string readable_form(std::string_view raw) {
    std::string header, body;
    bool in_field = false;
    std::size_t pos = 0;
    while (pos < raw.size()) {
        const auto nl = raw.find('\n', pos);
        const std::size_t end = nl == std::string_view::npos ? raw.size() : nl + 1;
        const std::string_view line = raw.substr(pos, end - pos);
        std::string_view bare = line;
        while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.remove_suffix(1);
        if (bare.empty()) {
            // The end of the header block; a blank line within the text kept as text.
            if (!body.empty()) body += line;
            pos = end;
            break;
        }
        if (bare.front() == ' ' || bare.front() == '\t') {
            (in_field ? header : body) += line;
        } else if (is_field_line(bare)) {
            header += line;
            in_field = true;
        } else {
            break;  // text: the header block ends here
        }
        pos = end;
    }
    return header + "\r\n" + body + std::string(raw.substr(pos));
}

}  // namespace

void ensure_gmime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

platform::glib::Ref<GMimeStream> sink_stream(std::function<bool(std::string_view)> put) {
    ensure_gmime();
    auto* sink = static_cast<KeloSinkStream*>(g_object_new(kelo_sink_stream_get_type(), nullptr));
    sink->put = new std::function<bool(std::string_view)>(std::move(put));
    g_mime_stream_construct(GMIME_STREAM(sink), 0, -1);
    return platform::glib::Ref<GMimeStream>(GMIME_STREAM(sink));
}

platform::glib::Ref<GMimeMessage> parse_mime_message(std::string_view raw) {
    ensure_gmime();
    if (raw.empty()) return {};
    platform::glib::Ref<GMimeStream> view(
        view_new(raw.data(), static_cast<gint64>(raw.size()), 0, static_cast<gint64>(raw.size())));
    if (auto message = construct(view.get())) return message;
    // The readable form is made here and dies with this call: GMime keeps a copy.
    const std::string readable = readable_form(raw);
    platform::glib::Ref<GMimeStream> copy(g_mime_stream_mem_new_with_buffer(readable.data(), readable.size()));
    return construct(copy.get());
}

}  // namespace kelo::mail

#pragma once
// One message of the page's command channel, as JSON text, and the answer
// it gets (JSON text the injected script reads). Messages:
//   {"cmd": name, "args": {...}, "bytes": {key: upload id}}   a call; each
//        named argument becomes the bytes of that finished upload
//   {"cmd": name, "argsUpload": id, "bytes": {...}}          a call whose
//        arguments are the JSON text of that finished upload (large ones)
//   {"put": id, "offset": n, "total": t, "data": base64}      a piece of an upload
//   {"pull": id, "offset": n}                                 a piece of a download
// Answers: {"ok":true,"value":v}, {"ok":false,"error":text}, for a call
// answered with bytes {"ok":true,"bytes":{"id":id,"size":n}}, and for an
// answer longer than kWholeAnswerBytes {"ok":true,"text":{"id":id,"size":n}}:
// the page pulls the answer's text in pieces and reads it as it would have
// read the answer itself.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/byte_transfers.h"
#include "framework/channel.h"

namespace kelo::fw {

// The largest message the page may send: a file goes in pieces, and so do
// large arguments (an upload of their JSON text, as large as one upload may
// be: ByteTransfers::kMaxTransferBytes), so this bounds the arguments sent
// in the call's message itself (and a file sent the old way, as an array of
// numbers, of up to about 16 MiB).
inline constexpr std::size_t kMaxPageMessageBytes = 64u << 20;

// The longest answer handed to the web view in one message. The web view
// copies a message it carries about three times over (its own string, the
// message it writes, the memory shared with the page's process) beside the
// text held here; in pieces, only a piece is copied.
inline constexpr std::size_t kWholeAnswerBytes = 4u << 20;

std::string message_too_large_text(std::size_t size);

// Messages up to this size are read where they arrive; a larger one (a
// conversation of many megabytes being saved) is read on a worker thread,
// so that the main thread goes on drawing and answering meanwhile.
inline constexpr std::size_t kReadInPlaceBytes = 256u << 10;

// Runs a function on the main thread, later.
using ToMain = std::function<void(std::function<void()>)>;

// Handles one message; `call` carries who is calling. Once a call whose
// message (or arguments' upload) was large has answered, the memory its
// command freed goes back to the system. `send` gets the
// answer exactly once, from any thread. With `to_main`, a message (or the
// arguments of an upload) over kReadInPlaceBytes is read on a worker thread
// and its call handled through `to_main` once read: it may then be handled
// after a smaller message that the page sent after it (the page waits for
// an answer where order matters, as between the pieces of an upload and its
// call). Without `to_main` every message is read and handled at once.
void handle_page_message(Channel& channel, const std::shared_ptr<ByteTransfers>& transfers, std::string text, Call call,
                         std::function<void(std::string)> send, ToMain to_main = nullptr);

}  // namespace kelo::fw

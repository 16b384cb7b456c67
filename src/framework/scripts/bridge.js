// The page's side of the command channel, injected into the top frame of
// every page before its own scripts. It gives the page:
//   window.kelo.invoke(cmd, args) -> Promise of the JSON result; rejects with the error text.
//     An argument that is a Uint8Array or an ArrayBuffer travels as bytes, and
//     a command that answers bytes resolves to a Uint8Array.
//   window.kelo.listen(event, handler) -> Promise of an unlisten function;
//     the handler receives {event, payload}
(function () {
  "use strict";
  if (window.kelo) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kelo;
  var listeners = Object.create(null);

  // Bytes per message of a file: each piece's Base64 text and its message
  // are garbage once sent, and the web view collects them when it will, so
  // a small piece keeps what both processes hold beside the file small.
  var PIECE = 256 * 1024;
  var MAX_MESSAGE = 64 * 1024 * 1024; // the native side refuses larger messages
  // and larger uploads (ByteTransfers::kMaxTransferBytes): large arguments
  // go as an upload, in pieces, so this bounds their UTF-8 bytes.
  var MAX_UPLOAD = 256 * 1024 * 1024;
  // Arguments longer than this go ahead as an upload, in pieces, and the
  // call names it: one message of many megabytes would hold the page while
  // the web view copies it across.
  var LARGE_ARGS = 1024 * 1024;
  var nextUpload = 1;

  // Messages and answers cross as JSON text: one string is far cheaper for
  // the web view to carry than the same value as objects. The native side
  // hands its answer over as the text of the reply's error (the promise
  // rejects with an Error whose message is the answer); an answer that
  // comes as the reply's value is read the same way.
  function answerOf(text) {
    var answer;
    try { answer = JSON.parse(text); } catch (e) { return null; }
    return answer && typeof answer === "object" && typeof answer.ok === "boolean" ? answer : null;
  }

  function settle(answer) {
    if (answer && answer.ok === true) return answer;
    throw answer && typeof answer.error === "string" ? answer.error : "resposta inválida do canal";
  }

  function post(message) {
    return channel.postMessage(typeof message === "string" ? message : JSON.stringify(message)).then(function (answer) {
      return settle(typeof answer === "string" ? answerOf(answer) : answer);
    }, function (e) {
      var answer = e && typeof e.message === "string" ? answerOf(e.message) : null;
      if (answer) return settle(answer);
      throw (e && e.message) ? e.message : String(e);
    });
  }

  function toBase64(bytes) {
    if (bytes.toBase64) return bytes.toBase64();
    var s = "";
    for (var i = 0; i < bytes.length; i += 8192) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    return btoa(s);
  }

  function fromBase64(text) {
    if (Uint8Array.fromBase64) return Uint8Array.fromBase64(text);
    var s = atob(text), out = new Uint8Array(s.length);
    for (var i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
    return out;
  }

  // Sends the bytes of `parts` (Uint8Arrays, `total` bytes in all, one after
  // the other) piece by piece; resolves to the upload's id.
  function upload(parts, total) {
    var id = "u" + (nextUpload++);
    var offset = 0, part = 0, at = 0;
    function next() {
      while (part < parts.length - 1 && at >= parts[part].length) { part++; at = 0; }
      var piece = parts[part].subarray(at, at + PIECE);
      // Written out rather than through JSON.stringify, which would copy the
      // Base64 text once more (it needs no escaping).
      var message = '{"put":"' + id + '","offset":' + offset + ',"total":' + total + ',"data":"' +
                    toBase64(piece) + '"}';
      return post(message).then(function () {
        offset += piece.length;
        at += piece.length;
        return offset < total ? next() : id;
      });
    }
    return next();
  }

  // Long texts are handled a part of this many characters at a time, and
  // the page draws between parts once a part has taken a few milliseconds.
  var TEXT_PART = 256 * 1024;
  var SLICE_MS = 8;
  function pause() { return new Promise(function (r) { setTimeout(r, 0); }); }

  // What is left of `budget` once the JSON text of `v` is counted against
  // it, roughly (escapes are not counted, and counting stops once the
  // budget is spent or the value is deep): whether a value is large.
  function measure(v, budget, depth) {
    if (typeof v === "string") return budget - v.length - 2;
    if (v === null || typeof v !== "object" || typeof v.toJSON === "function") return budget - 24;
    if (depth > 64) return budget;
    if (Array.isArray(v)) {
      for (var i = 0; i < v.length && budget >= 0; i++) budget = measure(v[i], budget - 1, depth + 1);
    } else {
      var keys = Object.keys(v);
      for (var j = 0; j < keys.length && budget >= 0; j++)
        budget = measure(v[keys[j]], budget - keys[j].length - 4, depth + 1);
    }
    return budget - 2;
  }

  // JSON.stringify's text of a value whose toJSON, if any, was applied
  // already (JSON.stringify applies it once a place).
  function stringifyAsIs(v) {
    if (v === null || typeof v !== "object" || typeof v.toJSON !== "function") return JSON.stringify(v);
    var root = true;
    return JSON.stringify(null, function (k, x) {
      if (!root) return x;
      root = false;
      return v;
    });
  }

  function converted(key, v) {
    if (v !== null && typeof v === "object" && typeof v.toJSON === "function") v = v.toJSON(key);
    if (v instanceof String || v instanceof Number || v instanceof Boolean) v = v.valueOf();
    return v;
  }

  function leftOut(v) {
    return v === undefined || typeof v === "function" || typeof v === "symbol";
  }

  // The text JSON.stringify writes for `v` (toJSON applied, see converted),
  // in pieces: a value that is not large is one piece of its own
  // JSON.stringify, a long text goes in parts of TEXT_PART characters (never
  // cut inside a surrogate pair, so that each part is escaped as the whole
  // text is), arrays and objects member by member.
  function* jsonPieces(v, stack) {
    if (typeof v === "string" && v.length > TEXT_PART) {
      yield '"';
      for (var at = 0; at < v.length; ) {
        var end = Math.min(v.length, at + TEXT_PART);
        var last = v.charCodeAt(end - 1);
        if (end < v.length && last >= 0xd800 && last <= 0xdbff) end--;
        yield JSON.stringify(v.slice(at, end)).slice(1, -1);
        at = end;
      }
      yield '"';
      return;
    }
    if (v === null || typeof v !== "object" || measure(v, TEXT_PART, 0) >= 0) {
      yield stringifyAsIs(v);
      return;
    }
    if (stack.indexOf(v) >= 0) throw new TypeError("JSON.stringify: estrutura circular");
    stack.push(v);
    if (Array.isArray(v)) {
      yield "[";
      for (var i = 0; i < v.length; i++) {
        var item = converted(String(i), v[i]);
        if (i > 0) yield ",";
        if (leftOut(item)) yield "null";
        else yield* jsonPieces(item, stack);
      }
      yield "]";
    } else {
      var keys = Object.keys(v), first = true;
      yield "{";
      for (var k = 0; k < keys.length; k++) {
        var member = converted(keys[k], v[keys[k]]);
        if (leftOut(member)) continue;
        yield (first ? "" : ",") + JSON.stringify(keys[k]) + ":";
        first = false;
        yield* jsonPieces(member, stack);
      }
      yield "}";
    }
    stack.pop();
  }

  // The JSON text of a large value in UTF-8, written and encoded a part at
  // a time with a pause between parts, so that the page goes on drawing: the
  // bytes are those of JSON.stringify's text. Resolves to the parts and
  // their size; once the size passes `limit`, to no parts and that size.
  function jsonUtf8Parts(value, limit) {
    var pieces = jsonPieces(converted("", value), []);
    var encoder = new TextEncoder(), parts = [], total = 0, buffer = [], buffered = 0;
    function flush() {
      var text = buffer.join("");
      buffer = [];
      buffered = 0;
      if (text === "") return;
      var bytes = encoder.encode(text);
      parts.push(bytes);
      total += bytes.length;
    }
    function next() {
      var start = performance.now();
      for (;;) {
        var step = pieces.next();
        if (step.done) {
          flush();
          return { parts: total > limit ? [] : parts, total: total };
        }
        buffer.push(step.value);
        buffered += step.value.length;
        if (buffered < TEXT_PART) continue;
        flush();
        if (total > limit) return { parts: [], total: total };
        if (performance.now() - start > SLICE_MS) return pause().then(next);
      }
    }
    return Promise.resolve().then(next);
  }

  // Pulls the bytes of a download into one Uint8Array.
  function download(handle) {
    var out = new Uint8Array(handle.size);
    var offset = 0;
    function next() {
      return post({ pull: handle.id, offset: offset }).then(function (answer) {
        var piece = fromBase64(answer.value);
        out.set(piece, offset);
        offset += piece.length;
        return offset < out.length && piece.length > 0 ? next() : out;
      });
    }
    return next();
  }

  // Reads the JSON text of a long answer as it comes, in pieces of any
  // size, without reading it whole at once: the text of each string longer
  // than LONG_STRING is read a piece at a time as it comes, and the rest of
  // the answer, with a stand-in for each such text, is read at the end and
  // the texts put in place. feed(piece) for each piece in order; end() gives
  // the value, or null when the text is not JSON.
  var LONG_STRING = 64 * 1024;
  var STAND_IN = "\u0000\u0001texto longo ";
  var BACKSLASH = 92;

  // Backslashes just before `at`, from `from` on.
  function backslashesBefore(s, at, from) {
    var b = at;
    while (b > from && s.charCodeAt(b - 1) === BACKSLASH) b--;
    return at - b;
  }

  // Where the string literal whose text starts at `from` ends (its closing
  // quote), or -1 when it goes on past `s`.
  function closingQuote(s, from) {
    for (var q = s.indexOf('"', from); q >= 0; q = s.indexOf('"', q + 1))
      if (backslashesBefore(s, q, from) % 2 === 0) return q;
    return -1;
  }

  // The end of `s` or, when `s` ends inside an escape of a string literal
  // whose text starts at `from`, where that escape starts.
  function cutBeforeEscape(s, from) {
    var k = s.lastIndexOf("\\");
    if (k < from || k < s.length - 6 || backslashesBefore(s, k, from) % 2 === 1) return s.length;
    return k + (s.charAt(k + 1) === "u" ? 6 : 2) <= s.length ? s.length : k;
  }

  function answerReader() {
    var rest = [];      // the answer's text outside long strings, and {long: n} in their place
    var longs = [];     // the long strings, read
    var carried = "";   // the start of an escape that the last piece cut
    var inString = false, raw = [], rawLength = 0, read = null;

    function take(text) {
      if (read) return read.push(JSON.parse('"' + text + '"'));
      raw.push(text);
      rawLength += text.length;
      if (rawLength <= LONG_STRING) return;
      read = raw.map(function (t) { return JSON.parse('"' + t + '"'); });
      raw = [];
    }

    function endString() {
      if (read) {
        rest.push({ long: longs.length });
        longs.push(read.join(""));
      } else {
        rest.push('"' + raw.join("") + '"');
      }
      inString = false;
      raw = [];
      rawLength = 0;
      read = null;
    }

    function feed(piece) {
      var s = carried + piece, at = 0;
      carried = "";
      while (at < s.length) {
        if (!inString) {
          var open = s.indexOf('"', at);
          if (open < 0) return rest.push(s.slice(at));
          rest.push(s.slice(at, open));
          inString = true;
          at = open + 1;
          continue;
        }
        var close = closingQuote(s, at);
        if (close >= 0) {
          take(s.slice(at, close));
          endString();
          at = close + 1;
          continue;
        }
        var tail = s.slice(at), cut = cutBeforeEscape(tail, 0);
        take(tail.slice(0, cut));
        carried = tail.slice(cut);
        return;
      }
    }

    // The first character that is not white space after rest[i].
    function nextMark(i) {
      for (var j = i + 1; j < rest.length; j++) {
        if (typeof rest[j] !== "string") return "";
        var m = /\S/.exec(rest[j]);
        if (m) return m[0];
      }
      return "";
    }

    // The answer's text with each long string written as `write` gives.
    function joined(write) {
      var text = [];
      for (var i = 0; i < rest.length; i++) {
        var r = rest[i];
        // A long key goes back in place: a reviver sees no keys.
        text.push(typeof r === "string" ? r : nextMark(i) === ":" ? JSON.stringify(longs[r.long]) : write(r.long));
      }
      return text.join("");
    }

    function end() {
      if (inString || carried !== "") return null;
      try {
        if (longs.length === 0) return JSON.parse(rest.join(""));
        var placed = 0, used = 0;
        var value = JSON.parse(
          joined(function (n) {
            placed++;
            return JSON.stringify(STAND_IN + n);
          }),
          function (k, v) {
            if (typeof v !== "string" || v.lastIndexOf(STAND_IN, 0) !== 0) return v;
            used++;
            return longs[Number(v.slice(STAND_IN.length))];
          });
        if (used === placed) return value;
        // A text of the answer itself looked like a stand-in: read it whole.
        return JSON.parse(joined(function (n) { return JSON.stringify(longs[n]); }));
      } catch (e) {
        return null;
      }
    }

    return { feed: feed, end: end };
  }

  // Pulls the text of a long answer piece by piece; resolves to the value
  // of the answer it spells, as if it had come whole.
  function pullAnswer(handle) {
    var reader = answerReader(), got = 0;
    function next() {
      return post({ pull: handle.id, offset: got }).then(function (answer) {
        var ok = true;
        try { reader.feed(answer.value); } catch (e) { ok = false; }
        got += answer.value.length;
        if (ok && got < handle.size && answer.value.length > 0) return next();
        var value = ok ? reader.end() : null;
        return settle(value && typeof value === "object" && typeof value.ok === "boolean" ? value : null);
      });
    }
    return next();
  }

  function bytesOf(v) {
    if (v instanceof ArrayBuffer) return new Uint8Array(v);
    if (v instanceof Uint8Array) return v;
    return null;
  }

  function tooLarge(chars) {
    return "A mensagem da página tem " + (chars / 1048576).toFixed(1) +
           " MiB; o limite de uma mensagem é 64 MiB. Envie arquivos como Uint8Array ou ArrayBuffer.";
  }

  function argsTooLarge(bytes) {
    return "Os dados da chamada têm mais de " + (bytes / 1048576).toFixed(1) +
           " MiB; o limite de um envio é 256 MiB.";
  }

  function invoke(cmd, args) {
    if (!channel) return Promise.reject("canal de comandos indisponível");
    var plain = {}, files = {}, text, large = false;
    try {
      if (args !== undefined && args !== null && typeof args === "object" && !Array.isArray(args)) {
        Object.keys(args).forEach(function (k) {
          var b = bytesOf(args[k]);
          if (b) files[k] = b;
          else plain[k] = args[k];
        });
      } else if (args !== undefined) {
        plain = args;
      }
      // Large arguments are never written as one text: that alone would
      // hold the page for as long as it takes.
      large = measure(plain, LARGE_ARGS, 0) < 0;
      if (!large) text = JSON.stringify(plain);
    } catch (e) {
      return Promise.reject("argumentos não serializáveis: " + e);
    }
    if (text !== undefined && text.length > MAX_MESSAGE) return Promise.reject(tooLarge(text.length));
    var keys = Object.keys(files), ids = {};
    var sent = keys.reduce(function (p, k) {
      return p.then(function () { return upload([files[k]], files[k].length); }).then(function (id) { ids[k] = id; });
    }, Promise.resolve());
    if (large) {
      sent = sent.then(function () {
        return jsonUtf8Parts(plain, MAX_UPLOAD).catch(function (e) { throw "argumentos não serializáveis: " + e; });
      }).then(function (u) {
        // Measured in the UTF-8 bytes that travel: each piece is a message
        // of its own, far below MAX_MESSAGE.
        if (u.total > MAX_UPLOAD) throw argsTooLarge(u.total);
        return upload(u.parts, u.total);
      });
    }
    function call(argsId) {
      var message = '{"cmd":' + JSON.stringify(String(cmd)) +
                    (large ? ',"argsUpload":' + JSON.stringify(argsId) : ',"args":' + (text === undefined ? "{}" : text));
      if (keys.length) message += ',"bytes":' + JSON.stringify(ids);
      return post(message + "}");
    }
    // A call with nothing to upload first leaves at once, not after the
    // work the page queued before it (such as the render its own change
    // asked for): that work then runs while the native side answers.
    var answered = keys.length || large ? sent.then(call) : new Promise(function (r) { r(call()); });
    return answered.then(function (answer) {
      return answer.text ? pullAnswer(answer.text) : answer;
    }).then(function (answer) {
      return answer.bytes ? download(answer.bytes) : answer.value;
    });
  }

  function listen(event, handler) {
    return invoke("plugin:event|listen", { event: event }).then(function (id) {
      var list = listeners[event] || (listeners[event] = []);
      var entry = { id: id, handler: handler };
      list.push(entry);
      return function unlisten() {
        var l = listeners[event] || [];
        var i = l.indexOf(entry);
        if (i >= 0) l.splice(i, 1);
        return invoke("plugin:event|unlisten", { event: event, id: id }).catch(function () {});
      };
    });
  }

  function dispatch(event, payload) {
    var list = (listeners[event] || []).slice();
    for (var i = 0; i < list.length; i++) {
      try { list[i].handler({ event: event, payload: payload }); } catch (e) { console.error(e); }
    }
  }

  // An event with a long text comes in steps: the text's pieces first, each
  // with the event's number, then the event with the rest of its payload
  // and, for each long member, its key and its count of pieces. An event
  // whose pieces did not all come is dropped rather than given a wrong text.
  var pieces = { number: 0, list: [] };

  function takePiece(number, text) {
    if (pieces.number !== number) pieces = { number: number, list: [] };
    pieces.list.push(text);
  }

  function dispatchJoined(number, event, payload, members) {
    var got = pieces.number === number ? pieces.list : [];
    pieces = { number: 0, list: [] };
    var at = 0;
    for (var i = 0; i < members.length; i++) {
      payload[members[i][0]] = got.slice(at, at + members[i][1]).join("");
      at += members[i][1];
    }
    if (at !== got.length) return console.error("evento " + event + " incompleto: descartado");
    dispatch(event, payload);
  }

  Object.defineProperty(window, "__kelo_dispatch", { value: dispatch, writable: false, configurable: false });
  Object.defineProperty(window, "__kelo_piece", { value: takePiece, writable: false, configurable: false });
  Object.defineProperty(window, "__kelo_dispatch_joined", { value: dispatchJoined, writable: false, configurable: false });
  Object.defineProperty(window, "kelo", {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    writable: false,
    configurable: false,
  });
})();

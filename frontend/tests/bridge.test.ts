// The window's injected channel script (src/framework/scripts/bridge.js):
// when each message leaves, relative to the work the page queued before it
// (in a page of its own whose message handler is a fake), and, against a
// fake native side that speaks its messages, that large arguments reach
// the native side as the very bytes of JSON.stringify's text, that a long
// answer reads as the value of its whole text, and that neither is ever
// written or read as one text at once (which held the page for as long as
// a conversation of many megabytes took).
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import vm from "node:vm";
import { JSDOM } from "jsdom";

const frontend = process.env.KELO_FRONTEND_ROOT ?? join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const script = readFileSync(join(frontend, "..", "src", "framework", "scripts", "bridge.js"), "utf8");

interface Bridge {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
}

// A page with the script injected. Every message is logged as it is
// posted and answered by `answer` (its text, as the native side hands it
// over: the text of the reply's error).
function page(log: string[], answer: (message: Record<string, unknown>) => string) {
  const dom = new JSDOM("<!doctype html><html><body></body></html>", { runScripts: "outside-only" });
  const w = dom.window as unknown as { webkit: unknown; kelo: Bridge; eval(code: string): unknown };
  w.webkit = {
    messageHandlers: {
      kelo: {
        postMessage(text: string) {
          const message = JSON.parse(text) as Record<string, unknown>;
          log.push(`posted ${String(message.cmd ?? (message.put !== undefined ? "put" : "pull"))}`);
          return Promise.reject(new Error(answer(message)));
        },
      },
    },
  };
  w.eval(script);
  // Bytes as the page makes them (its own Uint8Array).
  const bytes = (values: number[]) => w.eval(`new Uint8Array(${JSON.stringify(values)})`);
  return { kelo: w.kelo, bytes };
}

const ok = (value: unknown) => JSON.stringify({ ok: true, value });

describe("channel script", () => {
  it("posts a call at once, ahead of the page's work queued before it, and an upload's call after its bytes", async () => {
    const cases: { args: (bytes: (v: number[]) => unknown) => unknown; want: string[] }[] = [
      {
        args: () => ({ accountId: "a1", folder: "INBOX", offset: 50, limit: 50 }),
        want: ["posted cmd", "invoked", "queued"],
      },
      { args: () => undefined, want: ["posted cmd", "invoked", "queued"] },
      // Bytes go first, in pieces; the call follows once they are through.
      { args: (bytes) => ({ file: bytes([1, 2, 3]) }), want: ["invoked", "queued", "posted put", "posted cmd"] },
    ];
    for (const { args, want } of cases) {
      const log: string[] = [];
      const { kelo, bytes } = page(log, (m) => (m.put !== undefined ? ok(null) : ok("feito")));
      queueMicrotask(() => log.push("queued"));
      const answered = kelo.invoke("cmd", args(bytes));
      log.push("invoked");
      assert.equal(await answered, "feito");
      assert.deepEqual(log, want, want.join());
    }
  });
});

type Invoke = (cmd: string, args?: unknown) => Promise<unknown>;

interface Native {
  invoke: Invoke;
  // The arguments' bytes of each call, as the native side got them.
  calls: { cmd: string; args: Buffer }[];
  // The longest text that one JSON.stringify wrote, JSON.parse read or
  // TextEncoder encoded in the page, and the longest message it posted.
  longest: { stringify: number; parse: number; encode: number; posted: number };
}

// Answers a call: JSON text of the value; a long one the page pulls in
// pieces of `piece` characters.
interface Options {
  answer?: (cmd: string) => string;
  piece?: number;
}

// The native side writes its answers in ASCII, as json/ascii_text does.
function asciiJson(value: unknown): string {
  return JSON.stringify(value).replace(
    /[\u007f-\uffff]/g,
    (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"),
  );
}

// The script in a context of its own, whose messages a fake native side
// answers: it keeps the uploads, holds long answers for the page to pull
// and records each call's arguments.
function native(o: Options = {}): Native {
  const uploads = new Map<string, Buffer[]>();
  const held = new Map<string, string>();
  const calls: Native["calls"] = [];
  const longest = { stringify: 0, parse: 0, encode: 0, posted: 0 };
  let nextHeld = 1;
  const answerText = (value: string) => `{"ok":true,"value":${value}}`;
  const postMessage = (text: string): Promise<string> => {
    longest.posted = Math.max(longest.posted, text.length);
    const m = JSON.parse(text);
    if (typeof m.put === "string") {
      const list = uploads.get(m.put) ?? [];
      list.push(Buffer.from(m.data, "base64"));
      uploads.set(m.put, list);
      return Promise.resolve(answerText("null"));
    }
    if (typeof m.pull === "string") {
      const whole = held.get(m.pull) ?? "";
      return Promise.resolve(answerText(JSON.stringify(whole.slice(m.offset, m.offset + (o.piece ?? 1 << 20)))));
    }
    const args =
      typeof m.argsUpload === "string"
        ? Buffer.concat(uploads.get(m.argsUpload) ?? [])
        : Buffer.from(JSON.stringify(m.args), "utf8");
    calls.push({ cmd: m.cmd, args });
    const answer = answerText(o.answer ? o.answer(m.cmd) : "null");
    if (answer.length <= 4096) return Promise.resolve(answer);
    const id = `d${nextHeld++}`;
    held.set(id, answer);
    return Promise.resolve(`{"ok":true,"text":{"id":"${id}","size":${answer.length}}}`);
  };
  const context = vm.createContext({
    window: { webkit: { messageHandlers: { kelo: { postMessage } } } },
    setTimeout,
    performance,
    btoa,
    atob,
  });
  // The page's own JSON and TextEncoder, measured.
  const json = vm.runInContext("JSON", context) as JSON;
  const { stringify, parse } = json;
  json.stringify = function (...a: Parameters<JSON["stringify"]>) {
    const out = stringify.apply(json, a);
    if (typeof out === "string") longest.stringify = Math.max(longest.stringify, out.length);
    return out;
  } as JSON["stringify"];
  json.parse = function (text: string, reviver?: Parameters<JSON["parse"]>[1]) {
    longest.parse = Math.max(longest.parse, text.length);
    return parse.call(json, text, reviver);
  };
  context.TextEncoder = class extends TextEncoder {
    override encode(text?: string): ReturnType<TextEncoder["encode"]> {
      longest.encode = Math.max(longest.encode, text?.length ?? 0);
      return super.encode(text);
    }
  };
  vm.runInContext(script, context);
  const kelo = vm.runInContext("window.kelo", context) as { invoke: Invoke };
  return { invoke: kelo.invoke, calls, longest };
}

// A text of `length` characters of Portuguese prose whose every part holds
// what needs care when written or read: accents, a character outside the
// basic plane (a surrogate pair), quotes, backslashes, control characters,
// a lone surrogate, line and paragraph separators.
function prose(length: number, seed: number): string {
  const words = [
    "análise",
    "pedido",
    "ação",
    "crédito",
    '"aspas"',
    "C:\\dados\\",
    "😀",
    "linha\n",
    "\t",
    "\u0001",
    "\ud800x",
    "\u2028",
    "coração",
    "fim.",
  ];
  const out: string[] = [];
  let n = 0;
  for (let i = seed; n < length; i = (i * 7 + 3) % 1009) {
    const w = words[i % words.length] + " ";
    out.push(w);
    n += w.length;
  }
  return out.join("").slice(0, length);
}

// A text of `blocks` blocks of `every` characters where each cut between
// blocks falls inside a surrogate pair, just after a backslash and a quote:
// where a long text is cut into parts.
function cutEverywhere(blocks: number, every: number): string {
  const out: string[] = [];
  for (let i = 0; i < blocks; i++) out.push((i > 0 ? "\ude00" : "x") + prose(every - 4, i) + '\\"' + "\ud83d");
  return out.join("") + "\ude00";
}

// The page's values belong to another realm: compared by their JSON text,
// which tells every string, key and order apart.
function sameJson(got: unknown, expected: unknown): void {
  const a = JSON.stringify(got) ?? "",
    b = JSON.stringify(expected) ?? "";
  if (a === b) return;
  let at = 0;
  while (a[at] === b[at]) at++;
  assert.fail(
    `differs at character ${at}: ${JSON.stringify(a.slice(at, at + 40))} for ${JSON.stringify(b.slice(at, at + 40))}`,
  );
}

const MB = 1 << 20;
const BOUND = 1 << 20; // characters: far below the texts below

describe("the command channel's large arguments", () => {
  const long = prose(3 * MB, 1);
  const cases: [string, Record<string, unknown>][] = [
    [
      "a conversation with one long answer",
      {
        conversation: {
          id: "c1",
          name: "Pedidos",
          domain_context: "vendas",
          messages: [
            { role: "user", content: "Liste os pedidos" },
            { role: "assistant", content: long },
          ],
        },
      },
    ],
    ["a long text cut at a surrogate pair, an escape and a quote", { text: cutEverywhere(5, 256 * 1024) }],
    [
      "many short messages",
      {
        history: Array.from({ length: 3000 }, (_, i) => ({
          role: i % 2 ? "assistant" : "user",
          content: prose(900, i),
        })),
      },
    ],
    [
      "members JSON.stringify leaves out or changes",
      {
        when: new Date(Date.UTC(2026, 11, 17, 18, 20)),
        gone: undefined,
        f: () => 1,
        list: [undefined, () => 2, NaN, -0, Infinity, null, true, 1.5e300, long.slice(0, 1000)],
        wrapped: Object("texto"),
        own: { toJSON: (key: string) => `${key}:${long}` },
        nested: { deeper: [{ text: long }, { text: "curto" }] },
      },
    ],
  ];
  for (const [name, args] of cases) {
    it(`sends ${name} as JSON.stringify's bytes, never as one text`, async () => {
      const side = native();
      await side.invoke("save_conversation", args);
      assert.equal(side.calls.length, 1);
      const expected = Buffer.from(JSON.stringify(args), "utf8");
      assert.ok(side.calls[0].args.equals(expected), "the bytes the native side got differ from JSON.stringify's");
      assert.ok(side.longest.stringify <= BOUND, `one JSON.stringify wrote ${side.longest.stringify} characters`);
      assert.ok(side.longest.encode <= BOUND, `one encoding took ${side.longest.encode} characters`);
    });
  }

  it("sends arguments of more UTF-8 bytes than a message may hold in pieces far below it", async () => {
    // A long answer of CJK text: 23 million characters, 69 MB of UTF-8.
    const answer = "中文回答的内容".repeat(Math.floor((23 * MB) / 7));
    const args = { conversation: { id: "c1", messages: [{ role: "assistant", content: answer }] } };
    const side = native();
    await side.invoke("save_conversation", args);
    assert.equal(side.calls.length, 1);
    const expected = Buffer.from(JSON.stringify(args), "utf8");
    assert.ok(expected.length > 64 * MB && answer.length < 64 * MB);
    assert.ok(side.calls[0].args.equals(expected), "the bytes the native side got differ from JSON.stringify's");
    assert.ok(side.longest.posted <= 2 * MB, `one message of ${side.longest.posted} characters`);
  });

  it("refuses arguments it cannot write, as JSON.stringify does", async () => {
    const cyclic: Record<string, unknown> = { text: long };
    cyclic.self = cyclic;
    const big = { text: long, n: BigInt(1) };
    for (const args of [cyclic, big]) {
      const side = native();
      await assert.rejects(side.invoke("save_conversation", args), (e) =>
        String(e).startsWith("argumentos não serializáveis"),
      );
      assert.equal(side.calls.length, 0);
    }
  });
});

describe("the command channel's long answers", () => {
  const long = prose(4 * MB, 3);
  const stored = {
    id: "c1",
    name: "Pedidos",
    domain_context: "vendas",
    messages: [
      { role: "user", content: "Liste os pedidos" },
      { role: "assistant", content: long },
      { role: "user", content: "E os de março?" },
      { role: "assistant", content: cutEverywhere(300, 1000) },
    ],
    created_at: 1,
    updated_at: 2,
    is_archived: false,
    is_trash: false,
  };
  // What is read, the sizes of the pieces it comes in, and whether it is
  // read in parts (a text that looks like the reader's stand-in for a long
  // string makes it read the answer whole).
  const cases: [string, unknown, number[], boolean][] = [
    ["a reply with a long text", { text: long, tool_calls_count: 0 }, [MB, 65536 + 1], true],
    ["a stored conversation", stored, [MB, 4093], true],
    ["a long key", { [long.slice(0, 70000)]: 1, b: long }, [MB], true],
    ["a text that looks like a long one's stand-in", { a: "\u0000\u0001texto longo 0", b: long }, [MB], false],
    ["escapes at every cut", { text: cutEverywhere(9000, 9) }, [1, 2, 3, 5, 6, 7], true],
    ["many short texts", Array.from({ length: 2000 }, (_, i) => prose(100, i)), [4096], true],
  ];
  for (const [name, value, pieces, inParts] of cases)
    for (const piece of pieces)
      it(`reads ${name} in pieces of ${piece} characters as its whole text`, async () => {
        const side = native({ answer: () => asciiJson(value), piece });
        const got = await side.invoke("get_conversation", { id: "c1" });
        sameJson(got, value);
        const whole = asciiJson(value).length;
        if (inParts && whole > 3 * MB)
          assert.ok(side.longest.parse <= 2 * MB, `one JSON.parse read ${side.longest.parse} of ${whole} characters`);
      });

  it("refuses an answer whose text is not JSON", async () => {
    const broken = asciiJson({ text: long }).slice(0, -2);
    const side = native({ answer: () => broken });
    await assert.rejects(side.invoke("get_conversation", { id: "c1" }), (e) => e === "resposta inválida do canal");
  });
});

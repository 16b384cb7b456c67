// The window's injected channel script (src/framework/scripts/bridge.js),
// run in a page of its own whose message handler is a fake: when each
// message leaves, relative to the work the page queued before it.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { describe, it } from "node:test";
import { fileURLToPath } from "node:url";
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

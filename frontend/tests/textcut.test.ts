// Cutting texts on whole characters (src/app/textCut.ts), and the page's
// calls, whose texts leave well formed whatever the user typed or pasted.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { invoke, setBridge } from "../src/app/kelo";
import { boundaryAt, headOf, shortened, wellFormed } from "../src/app/textCut";
import { fakeChannel } from "./channel";

const pair = "😀"; // two UTF-16 units

describe("cutting texts", () => {
  it("never cuts inside a surrogate pair", () => {
    const cases: [string, number, number][] = [
      ["ab" + pair + "c", 3, 2],
      ["ab" + pair + "c", 2, 2],
      ["ab" + pair + "c", 4, 4],
      ["abc", 2, 2],
      ["abc", 9, 3],
      ["abc", -1, 0],
      // Half characters already there are not pairs: cut where asked.
      ["a\ud83d\ud83dx", 2, 2],
      ["a\ude00\ude00x", 2, 2],
    ];
    for (const [text, at, want] of cases) assert.equal(boundaryAt(text, at), want, `${JSON.stringify(text)} at ${at}`);
    assert.equal(headOf("ab" + pair, 3), "ab");
    assert.equal(headOf("ab" + pair, 4), "ab" + pair);
    const cuts: [string, number, string][] = [
      ["abcdef", 6, "abcdef"],
      ["abcdefg", 6, "abcde…"],
      ["abcd" + pair + "x", 6, "abcd…"],
      ["abc" + pair + "xy", 6, "abc" + pair + "…"],
      ["abcd" + pair, 6, "abcd" + pair],
    ];
    for (const [text, limit, want] of cuts) assert.equal(shortened(text, limit), want, text);
  });

  it("replaces each unpaired surrogate by U+FFFD and keeps the pairs", () => {
    const cases: [string, string][] = [
      ["sem nada", "sem nada"],
      [pair + pair, pair + pair],
      ["a\ud83d", "a\ufffd"],
      ["\ude00a", "\ufffda"],
      ["\ude00\ud83d", "\ufffd\ufffd"],
      ["\ud83d\ud83d\ude00", "\ufffd" + pair],
      ["x\ud800" + pair + "\udfff", "x\ufffd" + pair + "\ufffd"],
    ];
    for (const [text, want] of cases) assert.equal(wellFormed(text), want, JSON.stringify(text));
    const clean = "texto inteiro " + pair;
    assert.equal(wellFormed(clean), clean);
  });
});

describe("the page's calls", () => {
  it("send every text well formed, at any depth and in keys, and bytes as they are", async () => {
    const channel = fakeChannel({ save_conversation: () => null, upload_file_to_collection: () => ({}) as never });
    setBridge(channel);
    const messages = [
      { role: "user", content: "colado \ud83d aqui" },
      { role: "assistant", content: "inteiro " + pair },
    ];
    const conversation = { id: "c\udc00", name: "Pedidos " + pair, domain_context: "", messages };
    await invoke("save_conversation", { conversation });
    assert.deepEqual(channel.calls[0].args, {
      conversation: {
        id: "c\ufffd",
        name: "Pedidos " + pair,
        domain_context: "",
        messages: [
          { role: "user", content: "colado \ufffd aqui" },
          { role: "assistant", content: "inteiro " + pair },
        ],
      },
    });
    // What the page holds is not changed, and what needed nothing is not copied.
    assert.equal(messages[0].content, "colado \ud83d aqui");
    const sent = channel.calls[0].args.conversation as { messages: unknown[] };
    assert.equal(sent.messages[1], messages[1]);

    const bytes = new Uint8Array([0xd8, 0x3d]);
    await invoke("upload_file_to_collection", {
      collection: "c",
      filename: "a\ud83d.bin",
      bytes: bytes as unknown as number[],
    });
    assert.equal(channel.calls[1].args.filename, "a\ufffd.bin");
    assert.equal(channel.calls[1].args.bytes, bytes);
    setBridge(null);
  });
});

// What is being written is kept in the page's own file as it is typed
// (once typing pauses, not per key), under a key of this window's own, and
// what windows gone left is taken up again: the message offered back, the
// chat's question put back in its field. Damaged records are refused.
import "./dom";
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { setBridge } from "../src/app/kelo";
import { ALIVE_FOR_MS, findKept, KEEP_DELAY_MS, KEPT_FILE, keepPart, leaveWindow } from "../src/app/keptWriting";
import { takeKeptQuestion, typedQuestion } from "../src/screens/chat/typedQuestion";
import { EMPTY_DRAFT } from "../src/screens/mail/format";
import {
  answerOffer,
  composerOf,
  dropComposer,
  keepComposer,
  keptOf,
  offeredMessages,
  openComposer,
  takeKeptMessages,
} from "../src/screens/mail/writing";
import { fakeChannel } from "./channel";

// The page's store file, as the native side keeps it; `sets` counts the
// values written under each key.
function fakeFile(initial: Record<string, unknown> = {}) {
  const doc: Record<string, unknown> = { ...initial };
  const sets: Record<string, number> = {};
  const channel = fakeChannel({
    "plugin:store|set": (a) => {
      assert.equal(a.path, KEPT_FILE);
      doc[a.key] = JSON.parse(JSON.stringify(a.value));
      sets[a.key] = (sets[a.key] || 0) + 1;
      return null;
    },
    "plugin:store|delete": (a) => {
      const had = a.key in doc;
      delete doc[a.key];
      return had;
    },
    "plugin:store|save": () => null,
    "plugin:store|entries": () => Object.entries(doc),
  });
  setBridge(channel);
  return { doc, sets };
}

const settle = () => new Promise((r) => setImmediate(r));
async function settled(times = 5) {
  for (let i = 0; i < times; i++) await settle();
}

const ownKey = (doc: Record<string, unknown>) => Object.keys(doc).filter((k) => k.startsWith("writing:"));

describe("kept writing", () => {
  it("writes once typing pauses, under this window's own key, and says goodbye on leaving", async (t) => {
    t.mock.timers.enable({ apis: ["setTimeout"] } as never);
    const file = fakeFile();
    for (const text of ["O", "Ol", "Olá"]) typedQuestion.set(text);
    await settled();
    assert.deepEqual(ownKey(file.doc), [], "nothing written while typing");
    t.mock.timers.tick(KEEP_DELAY_MS);
    await settled();
    const [key] = ownKey(file.doc);
    assert.deepEqual(file.doc[key], { question: "Olá" });
    assert.equal(file.sets[key], 1, "one write for three key presses");
    typedQuestion.set("");
    t.mock.timers.tick(KEEP_DELAY_MS);
    await settled();
    assert.deepEqual(ownKey(file.doc), [], "an empty record is removed");
    keepPart("question", "de novo");
    await leaveWindow();
    assert.deepEqual(file.doc[key], { question: "de novo" }, "leaving writes what waited");
    assert.ok(!Object.keys(file.doc).some((k) => k.startsWith("window:")), "and says goodbye");
    keepPart("question", null);
    await leaveWindow();
    t.mock.timers.reset();
  });

  it("takes over the records of windows gone, never one of a window still open", async () => {
    const now = Date.now();
    const file = fakeFile({
      "writing:gone": { question: "sem janela" },
      "writing:open": { question: "janela aberta" },
      "window:open": now,
      "writing:old": { question: "janela antiga" },
      "window:old": now - ALIVE_FOR_MS - 1000,
      "window:empty": now - ALIVE_FOR_MS - 1000,
    });
    const found: unknown[] = [];
    const stop = findKept((r) => found.push(r.question));
    await settled(20);
    stop();
    assert.deepEqual(found.sort(), ["janela antiga", "sem janela"]);
    assert.deepEqual(
      Object.keys(file.doc)
        .filter((k) => !k.startsWith("window:") || k === "window:open")
        .sort(),
      ["window:open", "writing:open"],
      "the records taken over and the marks of windows gone are removed",
    );
    await leaveWindow();
  });

  it("offers a message kept as typed back as it was, and lets it go on discard", async (t) => {
    t.mock.timers.enable({ apis: ["setTimeout"] } as never);
    const file = fakeFile();
    const c = openComposer("new", EMPTY_DRAFT, null, undefined);
    keepComposer(c);
    c.writing.update({ to: "bia@exemplo.com.br", subject: "Proposta", body: "Segue." });
    t.mock.timers.tick(KEEP_DELAY_MS);
    await settled();
    const [key] = ownKey(file.doc);
    const record = file.doc[key] as Record<string, unknown>;
    assert.deepEqual(record.message, keptOf(c));
    takeKeptMessages(record);
    const [back] = offeredMessages.get();
    assert.deepEqual(
      [back.writing.get().to, back.writing.get().subject, back.writing.get().body, back.mode],
      ["bia@exemplo.com.br", "Proposta", "Segue.", "new"],
    );
    answerOffer(back);
    assert.equal(offeredMessages.get().length, 0);
    dropComposer();
    t.mock.timers.tick(KEEP_DELAY_MS);
    await settled();
    assert.deepEqual(ownKey(file.doc), [], "a discarded message is kept no more");
    t.mock.timers.reset();
  });

  it("refuses what cannot be a kept message", () => {
    const good = keptOf(openComposer("reply", EMPTY_DRAFT, null, undefined));
    const table: [string, unknown][] = [
      ["nothing", null],
      ["a text", "mensagem"],
      ["an unknown mode", { ...good, mode: "telegrama" }],
      ["no writing", { ...good, writing: undefined }],
      ["a field of the wrong type", { ...good, writing: { ...good.writing, subject: 3 } }],
      ["no draft", { ...good, draft: null }],
    ];
    for (const [name, value] of table) assert.equal(composerOf(value), null, name);
    assert.ok(composerOf(good), "the good one opens");
    // An unchanged message is nothing typed: it is not offered.
    takeKeptMessages({ message: good, offeredMessages: [null, 7] });
    assert.equal(offeredMessages.get().length, 0);
  });

  it("puts a kept question back in the field without losing what is typed there", () => {
    typedQuestion.set("");
    takeKeptQuestion({ question: "Quantos pedidos?" });
    assert.equal(typedQuestion.get(), "Quantos pedidos?");
    takeKeptQuestion({ question: "E as notas?" });
    assert.equal(typedQuestion.get(), "Quantos pedidos?\n\nE as notas?");
    takeKeptQuestion({ question: 42 });
    assert.equal(typedQuestion.get(), "Quantos pedidos?\n\nE as notas?");
    typedQuestion.set("");
  });
});

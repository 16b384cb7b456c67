// Writing a message: where the assistant's draft goes, where the focus
// starts, the copies behind their toggle, and what Escape and Cancelar do
// when text would be lost; the mail screen's shortcuts.
import { testWindow, settle } from "./dom";
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { render } from "preact";
import { act } from "preact/test-utils";
import type { MailMessage } from "../src/screens/mail/api";
import { Compose } from "../src/screens/mail/Compose";
import { bodyWithDraft, type ComposeDraft, draftFor, EMPTY_DRAFT, ownText } from "../src/screens/mail/format";
import { escape, shortcutOf } from "../src/screens/mail/keys";

const original: MailMessage = {
  summary: {
    account_id: "a1",
    folder: "INBOX",
    uidvalidity: 1,
    uid: 1,
    from: { name: "Bia Lima", email: "bia@exemplo.com.br" },
    subject: "Proposta",
    date: "2026-12-15T13:00:00Z",
    seen: true,
    flagged: false,
    answered: false,
    has_attachments: false,
    message_id: "<m1@exemplo.com.br>",
  },
  to: [{ name: "Ana Souza", email: "ana@exemplo.com.br" }],
  cc: [{ name: "", email: "caio@exemplo.com.br" }],
  reply_to: [],
  message_id: "<m1@exemplo.com.br>",
  references: [],
  text: "Segue a proposta.\nAbraço",
  html: null,
  remote_images_blocked: false,
  attachments: [],
  offline: null,
};

describe("the assistant's draft", () => {
  const reply = draftFor("reply", original, "ana@exemplo.com.br");
  const fwd = draftFor("forward", original, "ana@exemplo.com.br");
  it("goes above the quoted original and keeps the quote whole", () => {
    assert.ok(reply.quote.includes("> Segue a proposta.\n> Abraço"));
    assert.ok(reply.body.endsWith(reply.quote));
    const table: [string, string, string, string, string][] = [
      // name, body, the model's answer, quote, body after
      ["reply untouched", reply.body, "Obrigada!", reply.quote, `Obrigada!\n\n${reply.quote}`],
      ["reply typed above", `Oi Bia\n\n${reply.quote}`, " Obrigada! \n", reply.quote, `Obrigada!\n\n${reply.quote}`],
      ["model quoted again", reply.body, `Obrigada!\n\n${reply.quote}`, reply.quote, `Obrigada!\n\n${reply.quote}`],
      ["forward", fwd.body, "Veja abaixo.", fwd.quote, `Veja abaixo.\n\n${fwd.quote}`],
      ["quote edited", "Oi\n\n> Segue", "Obrigada!", reply.quote, "Obrigada!\n\nOi\n\n> Segue"],
      ["new message", "rascunho", "Olá, equipe.", "", "Olá, equipe."],
    ];
    for (const [name, body, answer, quote, want] of table) assert.equal(bodyWithDraft(body, answer, quote), want, name);
  });

  it("is asked with what the writer typed above the quote only", () => {
    assert.equal(ownText(`Oi Bia\n\n${reply.quote}`, reply.quote), "Oi Bia");
    assert.equal(ownText(reply.body, reply.quote), "");
    assert.equal(ownText(" texto \n", ""), "texto");
  });
});

async function mount(draft: ComposeDraft, mode: "new" | "reply" | "forward") {
  const closed: number[] = [];
  const root = document.createElement("div");
  document.body.appendChild(root);
  await act(() => {
    render(
      <Compose
        accounts={[]}
        accountId="a1"
        mode={mode}
        draft={draft}
        attachments={[]}
        onClose={() => closed.push(1)}
        onSent={() => {}}
      />,
      root,
    );
  });
  const type = async (css: string, text: string) =>
    act(() => {
      const el = root.querySelector<HTMLInputElement | HTMLTextAreaElement>(css)!;
      el.value = text;
      el.dispatchEvent(new testWindow.Event("input", { bubbles: true }));
    });
  const press = async () =>
    act(async () => {
      escape();
      await settle();
    });
  const done = () => {
    render(null, root);
    root.remove();
  };
  return { root, closed, type, press, done };
}

describe("compose form", () => {
  it("is titled for what it does and starts where the writing starts", async () => {
    const r = await mount(draftFor("reply", original, "ana@exemplo.com.br"), "reply");
    assert.equal(r.root.querySelector("#mail-compose-title")!.textContent, "Responder");
    const body = r.root.querySelector<HTMLTextAreaElement>("#compose-body")!;
    assert.equal(document.activeElement, body);
    assert.equal(body.selectionStart, 0);
    r.done();
    const n = await mount(EMPTY_DRAFT, "new");
    assert.equal(n.root.querySelector("#mail-compose-title")!.textContent, "Nova mensagem");
    assert.equal(document.activeElement, n.root.querySelector("#compose-to"));
    // Cc and Bcc behind their toggle, unless the draft has copies.
    assert.equal(n.root.querySelector("#compose-cc"), null);
    await act(() => n.root.querySelector<HTMLButtonElement>("#compose-copies")!.click());
    assert.ok(n.root.querySelector("#compose-cc") && n.root.querySelector("#compose-bcc"));
    n.done();
    const all = await mount(draftFor("reply_all", original, "ana@exemplo.com.br"), "reply");
    assert.equal(all.root.querySelector<HTMLInputElement>("#compose-cc")!.value, "caio@exemplo.com.br");
    all.done();
  });

  it("closes on Escape at once when nothing typed would be lost", async () => {
    const r = await mount(draftFor("forward", original, "ana@exemplo.com.br"), "forward");
    assert.equal(r.root.querySelector("#mail-compose-title")!.textContent, "Encaminhar");
    await r.press();
    assert.deepEqual(r.closed, [1]);
    r.done();
  });

  it("asks before text typed is lost, on Escape and on Cancelar", async () => {
    const r = await mount(EMPTY_DRAFT, "new");
    await r.type("#compose-body", "Texto importante");
    await r.press();
    assert.deepEqual(r.closed, [], "not closed while text would be lost");
    assert.ok(r.root.querySelector("[role=alertdialog]"));
    assert.equal(document.activeElement, r.root.querySelector("#compose-keep"));
    // Escape closes the question, and the text stays.
    await r.press();
    assert.equal(r.root.querySelector("[role=alertdialog]"), null);
    assert.equal(r.root.querySelector<HTMLTextAreaElement>("#compose-body")!.value, "Texto importante");
    await act(() => r.root.querySelector<HTMLButtonElement>("#compose-cancel")!.click());
    assert.deepEqual(r.closed, []);
    await act(() => r.root.querySelector<HTMLButtonElement>("#compose-discard")!.click());
    assert.deepEqual(r.closed, [1]);
    r.done();
    assert.equal(escape(), false, "nothing left to close");
  });
});

describe("mail shortcuts", () => {
  it("reads the keys of a mail user", () => {
    const k = (key: string, mods: string = "") => ({
      key,
      ctrlKey: mods.includes("c"),
      metaKey: false,
      shiftKey: mods.includes("s"),
      altKey: mods.includes("a"),
    });
    const table: [ReturnType<typeof k>, boolean, string | null][] = [
      [k("n", "c"), false, "new"],
      [k("r", "c"), true, "reply"],
      [k("R", "cs"), false, "reply_all"],
      [k("l", "c"), false, "forward"],
      [k("f", "c"), true, "search"],
      [k("/"), false, "search"],
      [k("/"), true, null],
      [k("Escape"), true, "escape"],
      [k("n"), false, null],
      [k("n", "ca"), false, null],
      [k("N", "cs"), false, null],
    ];
    for (const [press, typing, want] of table) assert.equal(shortcutOf(press, typing), want, JSON.stringify(press));
  });
});

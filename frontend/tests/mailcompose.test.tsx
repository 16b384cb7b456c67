// Writing a message: where the assistant's draft goes, where the focus
// starts, the copies behind their toggle, and what Escape and Cancelar do
// when text would be lost; the mail screen's shortcuts.
import { testWindow, settle } from "./dom";
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { render } from "preact";
import { act } from "preact/test-utils";
import { setBridge } from "../src/app/kelo";
import type { MailAccount, MailMessage } from "../src/app/native/commands";
import { fakeChannel } from "./channel";
import { Compose } from "../src/screens/mail/Compose";
import {
  bodyWithDraft,
  type ComposeDraft,
  draftFor,
  EMPTY_DRAFT,
  ownText,
  resignedBody,
  signatureBlock,
  signedBody,
} from "../src/screens/mail/format";
import { escape, shortcutOf } from "../src/screens/mail/keys";
import { openComposer } from "../src/screens/mail/writing";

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
      [
        "visual blocks left out",
        reply.body,
        'O funil:\n\n```kelo-block\n{"type": "funnel"}\n```\n\nAté mais.\n```kelo-block {"type": "kpi_card"',
        reply.quote,
        `O funil:\n\nAté mais.\n\n${reply.quote}`,
      ],
    ];
    for (const [name, body, answer, quote, want] of table)
      assert.equal(bodyWithDraft(body, answer, [quote]), want, name);
  });

  it("is asked with what the writer typed above the quote only", () => {
    assert.equal(ownText(`Oi Bia\n\n${reply.quote}`, [reply.quote]), "Oi Bia");
    assert.equal(ownText(reply.body, [reply.quote]), "");
    assert.equal(ownText(" texto \n", [""]), "texto");
  });
});

async function mount(draft: ComposeDraft, mode: "new" | "reply" | "forward", accounts: MailAccount[] = []) {
  const closed: number[] = [];
  const composer = openComposer(mode, draft, null, accounts[0]);
  const root = document.createElement("div");
  document.body.appendChild(root);
  await act(() => {
    render(<Compose accounts={accounts} composer={composer} onClose={() => closed.push(1)} onSent={() => {}} />, root);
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
  return { root, closed, type, press, done, composer };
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

const SIGNATURE = "Ana Souza\nAcme Ltda";
const SIGNED = "-- \nAna Souza\nAcme Ltda";
const accountWith = (id: string, signature: string): MailAccount => ({
  id,
  label: id,
  display_name: "Ana Souza",
  email: `${id}@exemplo.com.br`,
  username: id,
  imap: { host: "h", port: 993, security: "tls" },
  smtp: { host: "h", port: 465, security: "tls" },
  signature,
  auth: "password",
  notify: true,
});

describe("the sending account's signature", () => {
  const reply = draftFor("reply", original, "ana@exemplo.com.br");
  it("stands below a line '-- ', above the quote of a reply or a forward", () => {
    assert.equal(signatureBlock(" \r\nAna Souza\r\nAcme Ltda \n"), SIGNED);
    assert.equal(signatureBlock("  \n"), "");
    assert.equal(signedBody(EMPTY_DRAFT, SIGNATURE), `\n\n${SIGNED}`);
    assert.equal(signedBody(reply, SIGNATURE), `\n\n${SIGNED}\n\n${reply.quote}`);
    assert.equal(signedBody(reply, ""), reply.body);
  });

  it("changes with the sending account, and an edited one stays as typed", () => {
    const q = reply.quote;
    const other = "-- \nAna\nFilial Sul";
    const table: [string, string, string, string, string, string][] = [
      // name, body, old block, new block, quote, body after
      ["replaced", `Oi\n\n${SIGNED}\n\n${q}`, SIGNED, other, q, `Oi\n\n${other}\n\n${q}`],
      ["removed", `Oi\n\n${SIGNED}\n\n${q}`, SIGNED, "", q, `Oi\n\n${q}`],
      ["removed, new message", `\n\n${SIGNED}`, SIGNED, "", "", ""],
      ["added above the quote", `Oi\n\n${q}`, "", other, q, `Oi\n\n${other}\n\n${q}`],
      ["added at the end", "Oi", "", other, "", `Oi\n\n${other}`],
      ["edited, kept", "Oi\n\n-- \nAna (férias)", SIGNED, other, "", "Oi\n\n-- \nAna (férias)"],
    ];
    for (const [name, body, was, now, quote, want] of table)
      assert.equal(resignedBody(body, was, now, quote), want, name);
  });

  it("stays below the assistant's draft, and a copy of it in the draft goes", () => {
    const body = `Oi\n\n${SIGNED}\n\n${reply.quote}`;
    const want = `Obrigada!\n\n${SIGNED}\n\n${reply.quote}`;
    assert.equal(bodyWithDraft(body, "Obrigada!", [SIGNED, reply.quote]), want);
    assert.equal(bodyWithDraft(body, `Obrigada!\n\n${SIGNED}`, [SIGNED, reply.quote]), want);
    assert.equal(ownText(body, [SIGNED, reply.quote]), "Oi");
    assert.equal(bodyWithDraft(`\n\n${SIGNED}`, "Olá, equipe.", [SIGNED, ""]), `Olá, equipe.\n\n${SIGNED}`);
  });

  it("opens in the body and follows the account picked", async () => {
    const r = await mount(EMPTY_DRAFT, "new", [accountWith("a1", SIGNATURE), accountWith("a2", "Ana\nFilial Sul")]);
    const body = r.root.querySelector<HTMLTextAreaElement>("#compose-body")!;
    assert.equal(body.value, `\n\n${SIGNED}`);
    assert.equal(body.selectionStart, 0, "the writing starts above the signature");
    await r.type("#compose-body", `Olá\n\n${SIGNED}`);
    await act(() => {
      const from = r.root.querySelector<HTMLSelectElement>("#compose-from")!;
      from.value = "a2";
      from.dispatchEvent(new testWindow.Event("change", { bubbles: true }));
    });
    assert.equal(body.value, "Olá\n\n-- \nAna\nFilial Sul");
    r.done();
  });
});

// The fake channel's mail_send: every message asked to go.
function sink() {
  const sent: { body?: unknown }[] = [];
  setBridge(
    fakeChannel({
      mail_send: (a) => {
        sent.push(a.mail);
        return null;
      },
    }),
  );
  return sent;
}

async function submit(root: HTMLElement) {
  await act(async () => {
    root.querySelector<HTMLButtonElement>("#compose-send")!.click();
    await settle();
  });
  await act(settle);
}

describe("sending", () => {
  it("keeps Cc/Cco out of the Tab order between To, Subject and the text", async () => {
    const r = await mount(EMPTY_DRAFT, "new", [accountWith("a1", "")]);
    const order = [...r.root.querySelectorAll<HTMLElement>("input, textarea, select, button")]
      .filter((e) => e.tabIndex >= 0)
      .map((e) => e.id);
    assert.deepEqual(order.slice(0, 3), ["compose-to", "compose-subject", "compose-body"]);
    assert.ok(!order.includes("compose-copies"));
    // Its own shortcut opens the copies with the focus in Cc.
    await act(async () => {
      r.root
        .querySelector("#compose-to")!
        .dispatchEvent(
          new testWindow.KeyboardEvent("keydown", { key: "C", ctrlKey: true, shiftKey: true, bubbles: true }),
        );
      await settle();
    });
    await act(settle);
    assert.equal(document.activeElement, r.root.querySelector("#compose-cc"));
    r.done();
  });

  it("refuses a recipient that is not an address and names it in its field", async () => {
    const table: [string, string, string, string][] = [
      // field typed, text, field that names it, the words
      ["#compose-to", "bia@exemplo.com.br, Bia Lima", "compose-to", "“Bia Lima” não é um endereço de e-mail."],
      ["#compose-cc", "fulano", "compose-cc", "“fulano” não é um endereço de e-mail."],
      ["#compose-bcc", "caio @x.com; a@b", "compose-bcc", "“caio @x.com” não é um endereço de e-mail."],
    ];
    for (const [css, text, id, words] of table) {
      const sent = sink();
      const r = await mount({ ...EMPTY_DRAFT, cc: " ", subject: "Proposta" }, "new", [accountWith("a1", "")]);
      await r.type("#compose-to", "bia@exemplo.com.br");
      await r.type("#compose-body", "Segue.");
      await r.type(css, text);
      await submit(r.root);
      assert.equal(sent.length, 0, css);
      const field = r.root.querySelector<HTMLInputElement>("#" + id)!;
      assert.equal(field.getAttribute("aria-invalid"), "true", css);
      assert.equal(r.root.querySelector("#" + field.getAttribute("aria-describedby"))!.textContent, words);
      assert.equal(document.activeElement, field, css);
      // Drawn again (another screen and back): still marked, still named.
      await act(() => render(null, r.root));
      await act(() => {
        render(
          <Compose accounts={[accountWith("a1", "")]} composer={r.composer} onClose={() => {}} onSent={() => {}} />,
          r.root,
        );
      });
      const again = r.root.querySelector<HTMLInputElement>("#" + id)!;
      assert.equal(again.value, text, css);
      assert.equal(again.getAttribute("aria-invalid"), "true", css + " drawn again");
      assert.equal(r.root.querySelector("#" + again.getAttribute("aria-describedby"))!.textContent, words);
      // Mended, it goes.
      await r.type(css, "caio@exemplo.com.br");
      assert.equal(again.getAttribute("aria-invalid"), null);
      await submit(r.root);
      assert.equal(sent.length, 1, css);
      r.done();
    }
    setBridge(null);
  });

  it("asks before a message without subject or text goes", async () => {
    const table: [string, string, string, string][] = [
      // subject, text typed above the signature, mode, the question ("" none)
      ["", "Segue.", "new", "Enviar a mensagem sem assunto?"],
      ["Proposta", "", "new", "Enviar a mensagem sem texto?"],
      [" ", "", "new", "Enviar a mensagem sem assunto e sem texto?"],
      ["Proposta", "", "forward", ""],
      ["Proposta", "\n\n-- \nAna Souza\nAcme Ltda\n\nSegue, abaixo da assinatura.", "new", ""],
      ["Proposta", "Segue.", "new", ""],
    ];
    for (const [subject, text, mode, question] of table) {
      const sent = sink();
      const name = `${JSON.stringify(subject)} ${JSON.stringify(text)} ${mode}`;
      const r = await mount(EMPTY_DRAFT, mode as "new" | "forward", [accountWith("a1", SIGNATURE)]);
      await r.type("#compose-to", "bia@exemplo.com.br");
      await r.type("#compose-subject", subject);
      await r.type("#compose-body", `${text}\n\n${SIGNED}`);
      await submit(r.root);
      if (!question) {
        assert.equal(sent.length, 1, name);
        r.done();
        continue;
      }
      assert.equal(r.root.querySelector("#compose-confirm-text")?.textContent, question, name);
      assert.equal(sent.length, 0, name);
      // Ctrl+Enter does not answer the question; "Continuar escrevendo" does.
      await act(() => {
        r.root
          .querySelector("#compose-keep")!
          .dispatchEvent(new testWindow.KeyboardEvent("keydown", { key: "Enter", ctrlKey: true, bubbles: true }));
      });
      assert.equal(sent.length, 0, name);
      await act(() => r.root.querySelector<HTMLButtonElement>("#compose-keep")!.click());
      assert.equal(r.root.querySelector("#compose-confirm-text"), null, name);
      await submit(r.root);
      await act(async () => {
        r.root.querySelector<HTMLButtonElement>("#compose-send-anyway")!.click();
        await settle();
      });
      assert.equal(sent.length, 1, name);
      assert.equal(sent[0].body, `${text}\n\n${SIGNED}`, name);
      r.done();
    }
    setBridge(null);
  });
});

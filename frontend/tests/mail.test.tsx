import { testWindow, settle } from "./dom";
import assert from "node:assert/strict";
import { describe, it, beforeEach } from "node:test";
import { render } from "preact";
import { act } from "preact/test-utils";
import { setBridge } from "../src/app/kelo";
import type { MailAccount, MailMessage, MailSummary } from "../src/app/native/commands";
import { fakeChannel } from "./channel";
import { AccountForm, NEW_ACCOUNT } from "../src/screens/mail/AccountForm";
import { buildMessageDocument, FRAME_SANDBOX } from "../src/screens/mail/frame";
import { draftFor, parseAddresses } from "../src/screens/mail/format";
import { escape } from "../src/screens/mail/keys";
import { MessageList } from "../src/screens/mail/MessageList";
import { MessageView } from "../src/screens/mail/MessageView";
import { MessageRows } from "../src/screens/mail/rows";
import { missingPages, rowWindow } from "../src/screens/mail/virtual";

(globalThis as Record<string, unknown>).DOMParser = testWindow.DOMParser;

function parse(doc: string): Document {
  return new testWindow.DOMParser().parseFromString(doc, "text/html");
}

function summary(i: number, over: Partial<MailSummary> = {}): MailSummary {
  return {
    account_id: "a1",
    folder: "INBOX",
    uidvalidity: 7,
    uid: 20000 - i,
    from: { name: "Bia Lima", email: "bia@exemplo.com.br" },
    subject: `Assunto ${i}`,
    date: "2026-12-15T13:00:00Z",
    seen: false,
    flagged: false,
    answered: false,
    has_attachments: false,
    message_id: `<m${i}@exemplo.com.br>`,
    ...over,
  };
}

function message(over: Partial<MailMessage> = {}): MailMessage {
  return {
    summary: summary(1, { subject: "Proposta" }),
    to: [
      { name: "Ana Souza", email: "ana@exemplo.com.br" },
      { name: "", email: "caio@exemplo.com.br" },
    ],
    cc: [{ name: "Bia", email: "BIA@exemplo.com.br" }],
    reply_to: [],
    message_id: "<m1@exemplo.com.br>",
    references: ["<m0@exemplo.com.br>"],
    text: "Linha 1\nLinha 2",
    html: null,
    remote_images_blocked: false,
    attachments: [],
    offline: null,
    ...over,
  };
}

describe("message frame document", () => {
  const hostile =
    '<html><head><meta http-equiv="refresh" content="0;url=https://mal.example/"><base href="https://mal.example/">' +
    '<meta http-equiv="Content-Security-Policy" content="img-src *"></head><body>' +
    '<p id="t">Olá</p><script>parent.x=1</script><img id="remote" src="https://rastreio.example/p.gif">' +
    '<a id="web" href="https://exemplo.com.br/a" target="_blank">web</a><a id="js" href="javascript:alert(1)">js</a>' +
    '<a id="app" href="kelo://app/index.html" target="_top">app</a><form id="f" action="https://mal.example/"></form>' +
    '<iframe src="https://mal.example/"></iframe></body></html>';

  it("carries its own policy and keeps the body from navigating or loading on its own", () => {
    const doc = parse(buildMessageDocument(hostile));
    const metas = doc.querySelectorAll("meta[http-equiv]");
    assert.equal(metas.length, 1, "only the frame's own policy");
    const policy = metas[0].getAttribute("content")!;
    assert.ok(policy.startsWith("default-src 'none'; "), policy);
    assert.ok(policy.includes("img-src data:;"), policy);
    assert.ok(!/script-src|connect-src|'unsafe-eval'/.test(policy), policy);
    assert.equal(doc.head.firstElementChild!.getAttribute("charset"), "utf-8");
    assert.equal(doc.head.children[1], metas[0], "the policy comes before any content");
    assert.equal(doc.querySelectorAll("script, base, iframe").length, 0);
    assert.equal(doc.getElementById("t")!.textContent, "Olá");
    assert.equal(doc.getElementById("web")!.getAttribute("href"), "https://exemplo.com.br/a");
    for (const id of ["web", "js", "app"]) assert.equal(doc.getElementById(id)!.hasAttribute("target"), false, id);
    for (const id of ["js", "app"]) assert.equal(doc.getElementById(id)!.hasAttribute("href"), false, id);
    assert.equal(doc.getElementById("f")!.hasAttribute("action"), false);
  });

  const noop = () => {};
  const viewProps = {
    remoteAllowed: false,
    busy: false,
    onAllowRemote: noop,
    onToggleSeen: noop,
    onToggleFlag: noop,
    onDelete: noop,
    onReply: noop,
    onSaveAttachment: noop,
  };

  it("lets the frame load images from data: URLs only, remote images allowed or not", async () => {
    // Allowed remote images come inlined by the native side; a remote
    // address left in the body must not be fetched by the web view.
    const body = '<img id="inl" src="data:image/png;base64,QQ=="><img id="left" src="http://127.0.0.1:8080/p.gif">';
    const root = document.createElement("div");
    for (const remoteAllowed of [false, true]) {
      await act(() => {
        render(<MessageView {...viewProps} remoteAllowed={remoteAllowed} message={message({ html: body })} />, root);
      });
      const doc = parse(root.querySelector("iframe")!.getAttribute("srcdoc")!);
      const policy = doc.querySelector("meta[http-equiv]")!.getAttribute("content")!;
      const img = policy.split("; ").filter((d) => d.startsWith("img-src "));
      assert.deepEqual(img, ["img-src data:"], `remoteAllowed ${remoteAllowed}: ${policy}`);
      assert.ok(!/https?:/.test(policy), policy);
      assert.equal(doc.getElementById("inl")!.getAttribute("src"), "data:image/png;base64,QQ==");
    }
    render(null, root);
  });

  it("shows HTML only inside a sandboxed frame, and plain text without HTML", async () => {
    assert.ok(!/allow-scripts|allow-same-origin/.test(FRAME_SANDBOX));
    const root = document.createElement("div");
    const props = viewProps;
    await act(() => {
      render(<MessageView {...props} message={message({ html: hostile, remote_images_blocked: true })} />, root);
    });
    const frame = root.querySelector("iframe")!;
    assert.equal(frame.getAttribute("sandbox"), "");
    assert.ok(frame.getAttribute("srcdoc")!.includes("Content-Security-Policy"));
    assert.equal(root.querySelector("#t, #remote, script"), null, "nothing of the body in the page");
    assert.ok(root.textContent!.includes("As imagens remotas desta mensagem foram bloqueadas."));
    await act(() => {
      render(<MessageView {...props} message={message({ text: "<b>só texto</b>" })} />, root);
    });
    assert.equal(root.querySelector("iframe"), null);
    assert.equal(root.querySelector(".mail-body-text")!.textContent, "<b>só texto</b>");
    render(null, root);
  });
});

describe("virtual list window", () => {
  it("covers the rows in view and the overscan, clipped to the list", () => {
    const table: [number, number, number, number, number, { start: number; end: number }][] = [
      // scrollTop, viewport, rowHeight, count, overscan
      [0, 560, 56, 20000, 5, { start: 0, end: 15 }],
      [5600, 560, 56, 20000, 5, { start: 95, end: 115 }],
      [5620, 560, 56, 20000, 0, { start: 100, end: 111 }],
      [56 * 19990, 560, 56, 20000, 5, { start: 19985, end: 20000 }],
      [1e9, 560, 56, 20000, 5, { start: 20000, end: 20000 }],
      [-40, 560, 56, 3, 5, { start: 0, end: 3 }],
      [0, 560, 56, 0, 5, { start: 0, end: 0 }],
    ];
    for (const [top, vp, h, count, over, want] of table)
      assert.deepEqual(rowWindow(top, vp, h, count, over), want, `${top} ${count}`);
  });

  it("names the pages the window needs that are not loaded", () => {
    const loaded = new Set([0, 100]);
    const table: [number, number, number[]][] = [
      [0, 40, []],
      [40, 160, [50, 150]],
      [199, 201, [150, 200]],
      [10, 10, []],
    ];
    for (const [start, end, want] of table)
      assert.deepEqual(
        missingPages({ start, end }, 50, (p) => loaded.has(p)),
        want,
        `${start}-${end}`,
      );
  });
});

describe("message list", () => {
  let pages: number[];
  beforeEach(() => {
    pages = [];
    setBridge(
      fakeChannel({
        mail_list_messages: (a) => {
          pages.push(a.offset);
          const messages = [];
          for (let i = a.offset; i < Math.min(20000, a.offset + a.limit); i++) messages.push(summary(i));
          return { messages, total: 20000, offset: a.offset, offline: null };
        },
      }),
    );
  });

  it("asks each page once as it scrolls and keeps a bounded number of rows in the DOM", async () => {
    const rows = new MessageRows({ kind: "folder", accountId: "a1", folder: "INBOX" });
    await rows.reload();
    rows.ensure(0, 120);
    rows.ensure(0, 120);
    await settle();
    assert.deepEqual(pages, [0, 50, 100]);
    const root = document.createElement("div");
    document.body.appendChild(root);
    const view = (selected = -1) => (
      <MessageList rows={rows} selected={selected} onSelect={() => {}} onOpen={() => {}} onDelete={() => {}} />
    );
    await act(() => {
      render(view(), root);
    });
    const list = root.querySelector<HTMLElement>(".mail-list")!;
    assert.equal(list.dataset.count, "20000");
    // Between two windows of the same size the rows' elements are reused,
    // each showing its new row.
    let before: HTMLElement[] = [];
    for (const top of [0, 56 * 5000, 56 * 10000, 56 * 19990]) {
      list.scrollTop = top;
      await act(() => {
        list.dispatchEvent(new testWindow.Event("scroll"));
      });
      await act(settle);
      const shown = [...root.querySelectorAll<HTMLElement>(".mail-row")];
      assert.ok(shown.length > 0 && shown.length <= 40, `${shown.length} rows at ${top}`);
      const first = Number(shown[0].dataset.index);
      assert.ok(first <= top / 56 && top / 56 - first <= 8, `first row ${first} at ${top}`);
      for (const row of shown)
        assert.equal(row.querySelector(".mail-row-subject")!.textContent, `Assunto ${row.dataset.index}`);
      if (top === 56 * 10000)
        assert.deepEqual(new Set(shown), new Set(before), "the elements of the rows at 5000 show the rows at 10000");
      before = shown;
    }
    assert.ok(pages.includes(5000) && pages.includes(19950), JSON.stringify(pages));
    assert.equal(new Set(pages).size, pages.length, "no page asked twice");
    assert.equal(
      root.querySelector<HTMLElement>(".mail-row:last-child .mail-row-subject")!.textContent,
      "Assunto 19999",
    );
    render(null, root);
    root.remove();
  });

  // The pages of a folder that hold rows, in order.
  const heldPages = (rows: MessageRows) => [
    ...new Set(rows.rows.flatMap((m, i) => (m === undefined ? [] : [i - (i % 50)]))),
  ];

  it("drops the pages scrolled away, keeps the selection's, and lists dropped pages again when shown", async () => {
    const rows = new MessageRows({ kind: "folder", accountId: "a1", folder: "INBOX" });
    await rows.reload();
    const root = document.createElement("div");
    document.body.appendChild(root);
    const view = (selected: number) => (
      <MessageList rows={rows} selected={selected} onSelect={() => {}} onOpen={() => {}} onDelete={() => {}} />
    );
    await act(() => {
      render(view(49), root);
    });
    const list = root.querySelector<HTMLElement>(".mail-list")!;
    const scrollTo = async (row: number) => {
      list.scrollTop = row * 56;
      await act(() => {
        list.dispatchEvent(new testWindow.Event("scroll"));
      });
      await act(settle);
      await act(settle);
    };
    const subjects = () => [...root.querySelectorAll(".mail-row-subject")].map((e) => e.textContent);
    for (const row of [2000, 5000, 12000]) await scrollTo(row);
    // The window's pages and the selection's; those of rows 2000 and 5000
    // are gone.
    assert.deepEqual(heldPages(rows), [0, 11950, 12000]);
    assert.equal(rows.rows[49]!.subject, "Assunto 49");
    await scrollTo(5000);
    assert.equal(pages.filter((p) => p === 5000).length, 2, JSON.stringify(pages));
    assert.ok(subjects().includes("Assunto 5000"), subjects().join());
    assert.deepEqual(heldPages(rows), [0, 4950, 5000]);
    // Without a selection only the pages near the window stay.
    await act(() => {
      render(view(-1), root);
    });
    await scrollTo(8000);
    assert.deepEqual(heldPages(rows), [7950, 8000]);
    // Back at the top: its pages asked again, its rows on screen.
    const before = pages.length;
    await scrollTo(0);
    assert.deepEqual(pages.slice(before), [0]);
    assert.equal(subjects()[0], "Assunto 0");
    render(null, root);
    root.remove();
  });

  it("asks the page scrolled to as the scroll comes, and hears its answer as soon as the rows are drawn", async () => {
    const rows = new MessageRows({ kind: "folder", accountId: "a1", folder: "INBOX" });
    const root = document.createElement("div");
    document.body.appendChild(root);
    // Drawn with the list still empty; its first page is answered before
    // any frame has passed (an answer in the same turn).
    render(<MessageList rows={rows} selected={-1} onSelect={() => {}} onOpen={() => {}} onDelete={() => {}} />, root);
    await rows.reload();
    await Promise.resolve();
    const list = root.querySelector<HTMLElement>(".mail-list")!;
    assert.equal(list.dataset.count, "20000", "the answer drawn without waiting for a frame");
    assert.equal(root.querySelector(".mail-row-subject")!.textContent, "Assunto 0");
    // A scroll asks its page in its own event, before the rows that wait
    // for it are drawn (and long before the frame that paints them).
    list.scrollTop = 56 * 3000;
    list.dispatchEvent(new testWindow.Event("scroll"));
    assert.ok(pages.includes(3000), JSON.stringify(pages));
    assert.equal(root.querySelector('.mail-row[data-index="3000"]'), null, "asked before its rows are drawn");
    for (let i = 0; i < 5 && !root.querySelector('.mail-row[data-index="3000"]'); i++) await Promise.resolve();
    assert.ok(root.querySelector('.mail-row[data-index="3000"] .muted'), "its rows wait for it");
    // The rows waiting have their own parts, which the answer fills.
    const from = root.querySelector('.mail-row[data-index="3000"] .mail-row-from');
    await act(settle);
    await act(settle);
    assert.equal(root.querySelector('.mail-row[data-index="3000"] .mail-row-subject')!.textContent, "Assunto 3000");
    assert.equal(root.querySelector('.mail-row[data-index="3000"] .mail-row-from'), from);
    assert.equal(root.querySelector('.mail-row[data-index="3000"] .muted'), null);
    render(null, root);
    root.remove();
  });

  it("counts a deleted message whose page was dropped, and asks the pages shown again", async () => {
    const rows = new MessageRows({ kind: "folder", accountId: "a1", folder: "INBOX" });
    await rows.reload();
    rows.ensure(6000, 6030);
    await settle();
    assert.deepEqual(heldPages(rows), [6000]);
    rows.remove(summary(10));
    assert.equal(rows.count(), 19999);
    // A message of another folder changes nothing.
    rows.remove(summary(20, { folder: "Sent" }));
    assert.equal(rows.count(), 19999);
    const before = pages.length;
    rows.ensure(6000, 6030);
    await settle();
    assert.deepEqual(pages.slice(before), [6000]);
  });

  // A server of 200 messages whose answers a test holds: each is read
  // when asked, as the server answers, and comes when released.
  function heldServer() {
    let uids = Array.from({ length: 200 }, (_, i) => 1000 - i);
    const held: (() => void)[] = [];
    const asked: string[] = [];
    let holding = false;
    const row = (uid: number) => ({ ...summary(0), uid, subject: `m${uid}` });
    const answer = <T,>(value: T) =>
      holding ? new Promise<T>((resolve) => held.push(() => resolve(value))) : Promise.resolve(value);
    const now = () => uids.map(row);
    setBridge(
      fakeChannel({
        mail_list_messages: (a) => {
          asked.push(`page ${a.offset}`);
          const rows = now();
          return answer({
            messages: rows.slice(a.offset, a.offset + a.limit),
            total: rows.length,
            offset: a.offset,
            offline: null,
          });
        },
        mail_list_unified: () => {
          asked.push("mail_list_unified");
          return answer({ messages: now(), errors: [], offline: [] });
        },
        mail_search: () => {
          asked.push("mail_search");
          return answer(now());
        },
      }),
    );
    return {
      asked,
      hold: (on: boolean) => (holding = on),
      release: () => held.splice(0).forEach((go) => go()),
      remove: (uid: number) => (uids = uids.filter((u) => u !== uid)),
      row,
    };
  }

  it("drops an answer asked before a deletion and asks again", async () => {
    for (const source of [
      { kind: "folder", accountId: "a1", folder: "INBOX" } as const,
      { kind: "unified" } as const,
      { kind: "search", query: "m" } as const,
    ]) {
      const server = heldServer();
      const rows = new MessageRows(source);
      await rows.reload();
      if (source.kind === "folder") {
        // Page 50 asked, and row 10 deleted while its answer is on the way.
        server.hold(true);
        rows.ensure(50, 100);
      } else {
        server.hold(true);
        void rows.reload();
      }
      await settle();
      server.hold(false);
      server.remove(990);
      rows.remove(server.row(990));
      server.release();
      for (let i = 0; i < 5; i++) await settle();
      // The list drawn again asks what its window lacks.
      rows.ensure(0, 100);
      for (let i = 0; i < 5; i++) await settle();
      const shown = rows.rows.slice(0, 199).map((m) => m?.uid);
      const want = Array.from({ length: 200 }, (_, i) => 1000 - i).filter((u) => u !== 990);
      assert.equal(rows.count(), 199, source.kind);
      assert.deepEqual(
        shown.filter((u) => u !== undefined),
        want.filter((u) => shown.includes(u)),
        `${source.kind}: each message once, in order`,
      );
      assert.ok(!shown.includes(990), `${source.kind}: the deleted message is gone`);
      if (source.kind === "folder") {
        assert.deepEqual(shown.slice(0, 100), want.slice(0, 100), "rows 0-99 after the page came again");
        assert.equal(server.asked.filter((p) => p === "page 50").length, 2, "the dropped page asked again");
      }
      assert.equal(rows.loading, false, source.kind);
    }
  });

  it("keeps every row of a search and of the unified inbox wherever the list scrolls", async () => {
    for (const source of [{ kind: "search", query: "x" } as const, { kind: "unified" } as const]) {
      const rows = new MessageRows(source);
      rows.rows = Array.from({ length: 200 }, (_, i) => summary(i));
      rows.ensure(170, 200);
      rows.ensure(0, 30);
      assert.equal(rows.rows.filter((m) => m !== undefined).length, 200, source.kind);
    }
    assert.deepEqual(pages, [], "no page asked");
  });

  it("marks attachments with an icon of the page, and shows cut senders and subjects whole on hover", async () => {
    const rows = new MessageRows({ kind: "search", query: "x" });
    const long = "Relatório trimestral consolidado das unidades do Nordeste e do Centro-Oeste";
    rows.rows = [
      summary(0, { has_attachments: true, flagged: true, subject: long, from: { name: "Bia", email: "b@x.br" } }),
    ];
    const root = document.createElement("div");
    await act(() => {
      render(
        <MessageList
          rows={rows}
          selected={0}
          onSelect={() => {}}
          onOpen={() => {}}
          onDelete={() => {}}
          folderOf={() => "Enviados"}
        />,
        root,
      );
    });
    const row = root.querySelector<HTMLElement>(".mail-row")!;
    assert.equal(row.getAttribute("aria-selected"), "true");
    assert.ok(row.querySelector(".mail-clip svg"), "the attachment mark is drawn by the page");
    assert.doesNotMatch(row.textContent!, /\p{Extended_Pictographic}/u, "no emoji");
    assert.equal(row.querySelector(".mail-clip")!.getAttribute("aria-label"), "Com anexos");
    assert.equal(row.querySelector(".mail-row-from")!.getAttribute("title"), "Bia <b@x.br>");
    assert.equal(row.querySelector(".mail-row-subject")!.getAttribute("title"), long);
    assert.equal(row.querySelector(".mail-row-folder")!.textContent, "Enviados");
    render(null, root);
  });
});

describe("addresses and replies", () => {
  it("reads recipient lists", () => {
    const table: [string, { name: string; email: string }[]][] = [
      ["ana@exemplo.com.br", [{ name: "", email: "ana@exemplo.com.br" }]],
      [
        'Ana Souza <ana@exemplo.com.br>, "Lima, Bia" <bia@exemplo.com.br>; caio@exemplo.com.br',
        [
          { name: "Ana Souza", email: "ana@exemplo.com.br" },
          { name: "Lima, Bia", email: "bia@exemplo.com.br" },
          { name: "", email: "caio@exemplo.com.br" },
        ],
      ],
      ["sem arroba, , ana @x.com", []],
      ["", []],
    ];
    for (const [text, want] of table) assert.deepEqual(parseAddresses(text), want, text);
  });

  it("answers the sender, or everyone but oneself once, and threads the reply", () => {
    const m = message();
    const one = draftFor("reply", m, "ana@exemplo.com.br");
    assert.equal(one.to, "Bia Lima <bia@exemplo.com.br>");
    assert.equal(one.cc, "");
    assert.equal(one.subject, "Re: Proposta");
    assert.equal(one.inReplyTo, "<m1@exemplo.com.br>");
    assert.deepEqual(one.references, ["<m0@exemplo.com.br>", "<m1@exemplo.com.br>"]);
    assert.ok(one.body.includes("> Linha 1\n> Linha 2"));
    const all = draftFor("reply_all", m, "ANA@exemplo.com.br");
    assert.equal(all.cc, "caio@exemplo.com.br", "oneself and the sender left out of Cc");
    assert.equal(draftFor("reply", message({ summary: summary(1, { subject: "RE: x" }) }), "").subject, "RE: x");
    const fwd = draftFor("forward", m, "ana@exemplo.com.br");
    assert.deepEqual([fwd.to, fwd.subject, fwd.inReplyTo], ["", "Enc: Proposta", null]);
  });
});

describe("account form", () => {
  it("gives a signed-in account its provider's servers instead of server fields", async () => {
    const saved: unknown[] = [];
    setBridge(
      fakeChannel({
        mail_google_sign_in: () => ({ session_id: "s1", email: "bia@gmail.com", display_name: "Bia Lima" }),
        mail_save_account: (a) => {
          saved.push(a.input);
          return a.input.account as MailAccount;
        },
      }),
    );
    const root = document.createElement("div");
    document.body.appendChild(root);
    await act(() => {
      render(<AccountForm account={NEW_ACCOUNT} onSaved={() => {}} onCancel={() => {}} />, root);
    });
    assert.ok(root.querySelector("#acc-imap-host"), "a password account types its servers");
    await act(async () => {
      root.querySelector<HTMLButtonElement>("#acc-signin-google")!.click();
      await settle();
    });
    assert.equal(root.querySelector("#acc-imap-host"), null);
    assert.match(root.querySelector("#acc-servers")!.textContent!, /imap\.gmail\.com/);
    await act(async () => {
      root.querySelector("form")!.dispatchEvent(new testWindow.Event("submit", { cancelable: true }));
      await settle();
    });
    assert.deepEqual(
      saved.map((i) => (i as { oauth_session: string }).oauth_session),
      ["s1"],
    );
    assert.equal((saved[0] as { account: { auth: string } }).account.auth, "oauth_google");
    render(null, root);
    root.remove();
  });

  const detecting = (provider: "google" | null) => {
    const asked: string[] = [];
    setBridge(
      fakeChannel({
        mail_detect_provider: (a) => {
          asked.push(a.email);
          return provider;
        },
      }),
    );
    return asked;
  };
  const typeInto = (root: HTMLElement, css: string, value: string) => {
    const el = root.querySelector<HTMLInputElement>(css)!;
    el.value = value;
    el.dispatchEvent(new testWindow.Event("input", { bubbles: true }));
    el.dispatchEvent(new testWindow.FocusEvent("blur"));
  };

  it("asks the address and the password first, and the servers only of a provider it does not know", async () => {
    const root = document.createElement("div");
    document.body.appendChild(root);
    for (const [provider, manual, username] of [
      [null, true, "ana@empresa.com.br"],
      ["google", false, ""],
    ] as const) {
      const asked = detecting(provider);
      await act(() => {
        render(
          <AccountForm key={String(provider)} account={NEW_ACCOUNT} onSaved={() => {}} onCancel={() => {}} />,
          root,
        );
      });
      const inputs = [...root.querySelectorAll("input")].map((i) => i.id);
      assert.deepEqual(inputs.slice(0, 2), ["acc-email", "acc-password"]);
      assert.equal(document.activeElement, root.querySelector("#acc-email"));
      const details = root.querySelector<HTMLDetailsElement>("#acc-manual")!;
      assert.equal(details.querySelector("summary")!.textContent, "Configuração manual");
      assert.ok(details.querySelector("#acc-imap-host") && !details.open);
      await act(async () => {
        typeInto(root, "#acc-email", "ana@empresa.com.br");
        await settle();
      });
      assert.deepEqual(asked, ["ana@empresa.com.br"]);
      assert.equal(root.querySelector<HTMLDetailsElement>("#acc-manual")!.open, manual, String(provider));
      assert.equal(root.querySelector<HTMLInputElement>("#acc-username")!.value, username);
      assert.match(root.querySelector("#acc-detected")!.textContent!, provider ? /Google/ : /servidores/);
      // Left again unchanged: not asked twice.
      await act(async () => {
        root.querySelector("#acc-email")!.dispatchEvent(new testWindow.FocusEvent("blur"));
        await settle();
      });
      assert.equal(asked.length, 1);
    }
    render(null, root);
    root.remove();
  });

  it("deletes an account from its own form, after asking; Escape takes the question back", async () => {
    detecting(null);
    const deleted: string[] = [];
    const root = document.createElement("div");
    document.body.appendChild(root);
    const stored = { ...NEW_ACCOUNT, id: "a1", email: "ana@exemplo.com.br" };
    await act(() => {
      render(
        <AccountForm account={stored} onSaved={() => {}} onCancel={() => {}} onDelete={(a) => deleted.push(a.id)} />,
        root,
      );
    });
    await act(() => root.querySelector<HTMLButtonElement>("#acc-delete")!.click());
    assert.ok(root.querySelector("[role=alertdialog]"));
    assert.equal(document.activeElement, root.querySelector("#acc-delete-no"));
    await act(() => {
      escape();
    });
    assert.equal(root.querySelector("[role=alertdialog]"), null);
    assert.deepEqual(deleted, []);
    await act(() => root.querySelector<HTMLButtonElement>("#acc-delete")!.click());
    await act(() => root.querySelector<HTMLButtonElement>("#acc-delete-yes")!.click());
    assert.deepEqual(deleted, ["a1"]);
    // A new account has nothing to delete.
    await act(() => {
      render(<AccountForm key="new" account={NEW_ACCOUNT} onSaved={() => {}} onCancel={() => {}} />, root);
    });
    assert.equal(root.querySelector("#acc-delete"), null);
    render(null, root);
    root.remove();
  });
});

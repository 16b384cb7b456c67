// The mail screen's store over a fake command channel: which lists new mail
// refreshes, what choosing a list and removing the opened message do.
import "./dom";
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { setBridge } from "../src/app/kelo";
import { PASSING_MS } from "../src/app/passing";
import type { MailAccount, MailMessage, MailSummary } from "../src/app/native/commands";
import { fakeChannel } from "./channel";
import { options, render } from "preact";
import { act } from "preact/test-utils";
import { MailScreen } from "../src/screens/mail";
import { FolderTree } from "../src/screens/mail/FolderTree";
import { escape } from "../src/screens/mail/keys";
import { ListPane } from "../src/screens/mail/ListPane";
import { MessageList } from "../src/screens/mail/MessageList";
import { MessagePane as MessagePaneView } from "../src/screens/mail/MessagePane";
import { mount } from "./ui";
import { Sheet } from "../src/screens/mail/Sheet";
import { createMailStore } from "../src/screens/mail/store";
import { settle } from "./dom";

const server = { host: "h", port: 993, security: "tls" as const };
const account = (id: string): MailAccount => ({
  id,
  label: id,
  display_name: "",
  email: `${id}@exemplo.com.br`,
  username: id,
  imap: server,
  smtp: server,
  signature: "",
  auth: "password",
  notify: true,
});
const summary = (account_id: string, uid: number): MailSummary => ({
  account_id,
  folder: "INBOX",
  uidvalidity: 1,
  uid,
  from: { name: "", email: "x@exemplo.com.br" },
  subject: `m${uid}`,
  date: "",
  seen: true,
  flagged: false,
  answered: false,
  has_attachments: false,
  message_id: `<${uid}>`,
});

// The parts of an opened message the tests do not look at.
const MESSAGE_BASE = {
  to: [],
  cc: [],
  reply_to: [],
  message_id: "",
  references: [],
  text: "",
  html: null,
  remote_images_blocked: false,
  offline: null,
};

// How the fake answers mail_get_message for a uid: by default at once with
// the message; a test may hold the answer or fail it (a message never
// downloaded, asked offline).
type Opening = (uid: number) => Promise<unknown> | undefined;

// mail_send answers when this gate opens (at once unless a test holds it).
let sendGate: Promise<void> = Promise.resolve();
// So do the pages of the folder "Big".
let bigGate: Promise<void> = Promise.resolve();
// The accounts the unified inbox says it read from the local copy.
let unifiedOffline: string[] = [];
const REFUSED = "IMAP (entrada): o servidor 127.0.0.1:1993 recusou a conexão (porta certa?).";

function fakeMail(opening: Opening = () => undefined) {
  const bridge = fakeChannel({
    mail_list_accounts: () => [account("a1"), account("a2")],
    mail_list_folders: () => [
      { path: "INBOX", name: "INBOX", role: "inbox", selectable: true, unread: 0 },
      { path: "Sent", name: "Sent", role: "sent", selectable: true, unread: 0 },
      { path: "Trash", name: "Trash", role: "trash", selectable: true, unread: 0 },
    ],
    mail_list_unified: () => ({ messages: [summary("a1", 1), summary("a2", 2)], errors: [], offline: unifiedOffline }),
    mail_list_messages: async (args) => {
      // Never opened, and its server does not answer.
      if (args.folder === "Never") throw REFUSED;
      if (args.folder === "Empty") return { messages: [], total: 0, offset: 0, offline: null };
      if (args.folder === "Offline")
        return { messages: [{ ...summary("a1", 6), folder: "Offline" }], total: 1, offset: 0, offline: "sem rede" };
      if (args.folder === "Big") {
        // A folder of 5,000 messages, newest (highest uid) first.
        await bigGate;
        const offset = args.offset;
        const messages = Array.from({ length: 50 }, (_, i) => ({
          ...summary(args.accountId, 5000 - offset - i),
          folder: "Big",
        }));
        return { messages, total: 5000, offset, offline: null };
      }
      return { messages: [summary(args.accountId, 3)], total: 1, offset: 0, offline: null };
    },
    mail_check_new: () => ({ messages: [], errors: [] }),
    mail_get_message: async (args) =>
      ((await opening(args.uid)) as MailMessage | undefined) ?? {
        ...MESSAGE_BASE,
        summary: { ...summary(args.accountId, args.uid), folder: args.folder },
        attachments: [],
      },
    mail_delete_message: () => null,
    mail_send: async () => {
      await sendGate;
      return null;
    },
    mail_save_attachment: (args) => (args.index === 0 ? "/home/ana/Downloads/proposta.pdf" : null),
    mail_search: () => [summary("a1", 4), { ...summary("a1", 5), folder: "Sent" }],
  });
  const calls = bridge.calls;
  const count = (cmd: string, accountId?: string) =>
    calls.filter((c) => c.cmd === cmd && (accountId === undefined || c.args.accountId === accountId)).length;
  const emitNews = (payload: unknown) => bridge.emit("mail:news", payload);
  return { bridge, count, emitNews, calls };
}

async function started(opening?: Opening) {
  const f = fakeMail(opening);
  setBridge(f.bridge);
  const store = createMailStore();
  const stop = store.start();
  await settle();
  await settle();
  return { f, store, stop };
}

describe("mail store", () => {
  it("opens on the unified inbox with every account's folders", async () => {
    const { f, store, stop } = await started();
    const s = store.state.get();
    assert.deepEqual(s.source, { kind: "unified" });
    assert.equal(s.rows?.count(), 2);
    assert.deepEqual(Object.keys(s.folders).sort(), ["a1", "a2"]);
    assert.equal(f.count("mail_list_unified"), 1);
    stop();
  });

  // New mail of one account: its folders are read again, and the list on
  // screen when it can hold that account's mail.
  const cases: { name: string; shown: "unified" | "a1" | "a2"; news: unknown; reloads: number; folders: string[] }[] = [
    { name: "unified inbox, news of a2", shown: "unified", news: { account_id: "a2" }, reloads: 1, folders: ["a2"] },
    { name: "a1's inbox, news of a1", shown: "a1", news: { account_id: "a1" }, reloads: 1, folders: ["a1"] },
    { name: "a1's inbox, news of a2", shown: "a1", news: { account_id: "a2" }, reloads: 0, folders: ["a2"] },
    { name: "a1's inbox, news of no account", shown: "a1", news: {}, reloads: 1, folders: [] },
  ];
  for (const c of cases)
    it(`refreshes on new mail: ${c.name}`, async () => {
      const { f, store, stop } = await started();
      if (c.shown !== "unified") store.choose({ kind: "folder", accountId: c.shown, folder: "INBOX" });
      await settle();
      const list = c.shown === "unified" ? "mail_list_unified" : "mail_list_messages";
      const before = {
        list: f.count(list),
        a1: f.count("mail_list_folders", "a1"),
        a2: f.count("mail_list_folders", "a2"),
      };
      f.emitNews(c.news);
      await settle();
      await settle();
      assert.equal(f.count(list) - before.list, c.reloads, "list reloads");
      const foldersRead = ["a1", "a2"].filter((id) => f.count("mail_list_folders", id) > before[id as "a1" | "a2"]);
      assert.deepEqual(foldersRead, c.folders);
      stop();
    });

  it("keeps the rows when the list shown is chosen again, and drops the selection", async () => {
    const { f, store, stop } = await started();
    const rows = store.state.get().rows;
    store.select(1);
    store.choose({ kind: "unified" });
    await settle();
    assert.equal(store.state.get().rows, rows);
    assert.equal(store.state.get().selected, -1);
    assert.equal(f.count("mail_list_unified"), 1);
    stop();
  });

  it("closes the opened message when it is removed, not when another one is", async () => {
    const { store, stop } = await started();
    const [first, second] = [summary("a1", 1), summary("a2", 2)];
    await store.open(first, 0);
    assert.equal(store.state.get().pane.kind, "view");
    await store.remove(second);
    assert.equal(store.state.get().pane.kind, "view");
    assert.equal(store.state.get().rows?.count(), 1);
    await store.remove(first);
    assert.equal(store.state.get().pane.kind, "none");
    assert.equal(store.state.get().busy, false);
    stop();
  });

  it("shows the message selected or its error, never the one before it", async () => {
    const offline = "Sem conexão com o servidor e a mensagem não está na cópia local.";
    let release: (v: unknown) => void = () => {};
    const late = new Promise((r) => (release = r));
    const { store, stop } = await started((uid) =>
      uid === 2 ? Promise.reject(offline) : uid === 3 ? late : undefined,
    );
    const [read, never, slow] = [summary("a1", 1), summary("a2", 2), summary("a1", 3)];
    const shown = () => {
      const p = store.state.get().pane;
      return p.kind === "view"
        ? ["view", p.message.summary.uid]
        : p.kind === "none"
          ? ["none"]
          : [p.kind, p.summary.uid];
    };
    await store.open(read, 0);
    assert.deepEqual(shown(), ["view", 1]);
    await store.open(never, 1);
    assert.deepEqual(shown(), ["failed", 2]);
    const p = store.state.get().pane;
    assert.equal(p.kind === "failed" && p.error, offline);
    assert.equal(store.state.get().selected, 1);
    // A slow answer that comes after another message was chosen is dropped.
    const first = store.open(slow, 0);
    assert.deepEqual(shown(), ["opening", 3]);
    await store.open(read, 0);
    release({ summary: slow, attachments: [] });
    await first;
    assert.deepEqual(shown(), ["view", 1]);
    // The keyboard's selection opens its row too.
    store.select(1);
    await settle();
    assert.deepEqual(shown(), ["failed", 2]);
    stop();
  });

  it("opens the next message after deleting the one shown, and keeps the selection on it", async () => {
    const { store, stop } = await started();
    const rows = store.state.get().rows!;
    rows.rows.push(summary("a1", 5));
    await store.open(rows.rows[0]!, 0);
    await store.remove(rows.rows[0]!);
    const p = store.state.get().pane;
    assert.equal(p.kind === "view" && p.message.summary.uid, 2);
    assert.equal(store.state.get().selected, 0);
    // New mail above it: the selection moves with the message shown.
    rows.rows.unshift(summary("a2", 9));
    rows.update(rows.rows[1]!);
    assert.equal(store.state.get().selected, 1);
    // The last row deleted: the one before it opens.
    await store.open(rows.rows[2]!, 2);
    await store.remove(rows.rows[2]!);
    const q = store.state.get().pane;
    assert.equal(q.kind === "view" && q.message.summary.uid, 2);
    stop();
  });

  it("scrolls a folder's pages without redrawing the screen, and keeps the message read", async () => {
    const { f, store, stop } = await started();
    store.choose({ kind: "folder", accountId: "a1", folder: "Big" });
    await settle();
    const rows = store.state.get().rows!;
    await store.open(rows.rows[10]!, 10);
    let redraws = 0;
    const unsubscribe = store.state.subscribe(() => redraws++);
    for (const at of [1000, 2000, 3000, 0]) {
      rows.ensure(at, at + 30, store.state.get().selected);
      await settle();
    }
    unsubscribe();
    assert.equal(redraws, 0, "the pages came without a change of the screen's state");
    // The top's page stayed: it holds the selection.
    assert.equal(f.count("mail_list_messages", "a1"), 4, "the first page, then one for each stop below");
    const s = store.state.get();
    assert.equal(s.selected, 10);
    assert.equal(s.pane.kind === "view" && s.pane.message.summary.uid, 4990);
    assert.equal(rows.rows[10]!.uid, 4990);
    stop();
  });

  it("draws the list pane alone when a folder's first page comes", async () => {
    const { store, stop } = await started();
    const root = document.createElement("div");
    await act(() => {
      render(
        <>
          <FolderTree store={store} />
          <ListPane store={store} />
          <MessagePaneView store={store} />
          <Sheet store={store} />
        </>,
        root,
      );
    });
    let open = () => {};
    bigGate = new Promise((resolve) => (open = resolve));
    await act(() => {
      store.choose({ kind: "folder", accountId: "a1", folder: "Big" });
    });
    // The parts drawn from here on, by their function.
    const drawn = new Map<unknown, number>();
    const before = options.diffed;
    options.diffed = (vnode) => {
      drawn.set(vnode.type, (drawn.get(vnode.type) ?? 0) + 1);
      before?.(vnode);
    };
    try {
      open();
      await act(settle);
      await act(settle);
    } finally {
      options.diffed = before;
      bigGate = Promise.resolve();
    }
    assert.equal(root.querySelector(".mail-row-subject")!.textContent, "m5000");
    assert.ok(drawn.get(ListPane)! >= 1 && drawn.get(MessageList)! >= 1, "the list drawn");
    for (const [part, name] of [
      [FolderTree, "the folder tree"],
      [MessagePaneView, "the reading pane"],
      [Sheet, "the sheet"],
    ] as const)
      assert.equal(drawn.get(part), undefined, `${name} not drawn again`);
    render(null, root);
    stop();
  });

  it("moves the selection with the keys alone, opens each row chosen and keeps the rows in order", async () => {
    const { store, stop } = await started();
    const root = document.createElement("div");
    document.body.appendChild(root);
    await act(() => {
      render(
        <>
          <ListPane store={store} />
          <MessagePaneView store={store} />
        </>,
        root,
      );
    });
    await act(() => {
      store.choose({ kind: "folder", accountId: "a1", folder: "Big" });
    });
    await act(settle);
    const list = root.querySelector<HTMLElement>(".mail-list")!;
    const subjects = () => [...root.querySelectorAll(".mail-row-subject")].slice(0, 4).map((e) => e.textContent);
    assert.deepEqual(subjects(), ["m5000", "m4999", "m4998", "m4997"]);
    // Each step: the key, then the row selected and the message shown.
    for (const [key, row, uid] of [
      ["ArrowDown", 0, 5000],
      ["ArrowDown", 1, 4999],
      ["ArrowDown", 2, 4998],
      ["ArrowUp", 1, 4999],
    ] as const) {
      await act(() => {
        list.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
      });
      await act(settle);
      const selected = root.querySelector<HTMLElement>('.mail-row[aria-selected="true"]');
      assert.equal(selected?.dataset.index, String(row), key);
      assert.equal(list.getAttribute("aria-activedescendant"), `mail-row-${row}`);
      const pane = store.state.get().pane;
      assert.equal(pane.kind === "view" && pane.message.summary.uid, uid, key);
    }
    assert.deepEqual(subjects(), ["m5000", "m4999", "m4998", "m4997"], "the rows stay in their order");
    // End selects the last row (its page read first), Home the first.
    for (const [key, row, uid] of [
      ["End", 4999, 1],
      ["Home", 0, 5000],
    ] as const) {
      await act(() => {
        list.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
      });
      for (let i = 0; i < 3; i++) await act(settle);
      assert.equal(store.state.get().selected, row, key);
      const pane = store.state.get().pane;
      assert.equal(pane.kind === "view" && pane.message.summary.uid, uid, key);
    }
    render(null, root);
    root.remove();
    stop();
  });

  it("notes an empty folder once its answer came, not while it is awaited", async () => {
    const { store, stop } = await started();
    const root = document.createElement("div");
    await act(() => {
      render(<ListPane store={store} />, root);
    });
    await act(() => {
      store.choose({ kind: "folder", accountId: "a1", folder: "Empty" });
    });
    assert.doesNotMatch(root.textContent!, /Nenhuma mensagem\./);
    await act(settle);
    assert.match(root.textContent!, /Nenhuma mensagem\./);
    assert.equal(root.querySelector(".mail-list"), null, "the note in the list's place, not over an empty box");
    render(null, root);
    stop();
  });

  it("says a folder never downloaded cannot open while its server does not answer, and tries again", async () => {
    unifiedOffline = ["a1"];
    const { f, store, stop } = await started();
    const root = document.createElement("div");
    await act(() => {
      render(<ListPane store={store} />, root);
    });
    await act(async () => {
      store.choose({ kind: "folder", accountId: "a1", folder: "Never" });
      await settle();
    });
    const note = root.querySelector("#mail-list-error");
    assert.equal(
      note?.querySelector("p.error")?.textContent,
      "Não foi possível conectar ao servidor de e-mail, e esta pasta ainda não foi baixada. Tente de novo quando houver conexão.",
    );
    assert.equal(note?.querySelector(".error-details pre")?.textContent, REFUSED, "the native text under Detalhes");
    assert.equal(root.querySelector(".mail-list"), null, "no empty box under it");
    const asked = f.count("mail_list_messages", "a1");
    await act(async () => {
      note?.querySelector<HTMLButtonElement>("button.retry")?.click();
      await settle();
    });
    assert.equal(f.count("mail_list_messages", "a1"), asked + 1, "Tentar de novo asks again");
    // A server that answers another account's list is not taken for down.
    unifiedOffline = [];
    await act(async () => {
      store.choose({ kind: "unified" });
      await settle();
      store.choose({ kind: "folder", accountId: "a1", folder: "Never" });
      await settle();
    });
    assert.equal(root.querySelector("#mail-list-error")?.textContent, REFUSED, "any other failure in its own words");
    render(null, root);
    stop();
  });

  it("heads a search with its query and count, names each result's folder and leaves no empty-list note", async () => {
    const { store, stop } = await started();
    const root = document.createElement("div");
    document.body.appendChild(root);
    await act(() => {
      render(<ListPane store={store} />, root);
    });
    await act(async () => {
      store.choose({ kind: "search", query: "proposta" });
      await settle();
      await settle();
    });
    const head = root.querySelector("#mail-search-head")!;
    assert.equal(head.querySelector("h3")!.textContent, "Resultados para “proposta”");
    assert.match(head.textContent!, /2 mensagens/);
    assert.match(head.textContent!, /nunca abertas/);
    assert.doesNotMatch(root.textContent!, /Nenhuma mensagem\./);
    const folders = [...root.querySelectorAll(".mail-row-folder")].map((e) => e.textContent);
    assert.deepEqual(folders, ["a1 · Caixa de entrada", "a1 · Enviados"]);
    // The unified inbox again: no search heading.
    await act(async () => {
      store.choose({ kind: "unified" });
      await settle();
    });
    assert.equal(root.querySelector("#mail-search-head"), null);
    assert.equal(root.querySelector(".mail-row-folder"), null);
    render(null, root);
    root.remove();
    stop();
  });
});

// The mail screen drawn as the window draws it, and taken away as a switch
// to another screen does.
async function mailScreen() {
  const root = document.createElement("div");
  document.body.appendChild(root);
  await act(async () => {
    render(<MailScreen />, root);
    await settle();
  });
  await act(settle);
  const leave = () => {
    render(null, root);
    root.remove();
  };
  return { root, leave };
}

async function typeInto(root: HTMLElement, css: string, text: string) {
  await act(() => {
    const el = root.querySelector<HTMLInputElement | HTMLTextAreaElement>(css)!;
    el.value = text;
    el.dispatchEvent(new window.Event("input", { bubbles: true }));
  });
}

async function press(root: HTMLElement, css: string) {
  await act(async () => {
    root.querySelector<HTMLButtonElement>(css)!.click();
    await settle();
  });
  await act(settle);
}

// Whether closing the window now would be asked about first.
function closingAsks(): boolean {
  const e = new window.Event("beforeunload", { cancelable: true });
  window.dispatchEvent(e);
  return e.defaultPrevented;
}

describe("the reading pane", () => {
  it("shows nothing of the list before once another is chosen", async () => {
    const whole = (uid: number) =>
      Promise.resolve({
        summary: summary("a1", uid),
        to: [],
        cc: [],
        reply_to: [],
        message_id: "",
        references: [],
        text: "Olá",
        html: null,
        remote_images_blocked: false,
        attachments: [],
        offline: null,
      });
    const { store, stop } = await started(whole);
    const root = await mount(<MessagePaneView store={store} />);
    const empty = () => root.querySelector("#mail-pane-empty")?.textContent;
    assert.equal(empty(), "Selecione uma mensagem");
    await act(() => store.open(summary("a1", 1), 0));
    assert.ok(root.querySelector(".mail-view .mail-actions"), "the message opened, with its actions");
    await act(() => store.choose({ kind: "folder", accountId: "a1", folder: "Sent" }));
    assert.equal(root.querySelector(".mail-view"), null, "no message of another list");
    assert.equal(empty(), "Selecione uma mensagem");
    assert.equal(store.state.get().selected, -1);
    render(null, root);
    stop();
  });

  it("says where a deleted message went", async () => {
    const { store, stop } = await started();
    const [inbox, trashed] = [summary("a1", 1), { ...summary("a1", 8), folder: "Trash" }];
    await store.open(inbox, 0);
    await store.remove(inbox);
    assert.equal(store.state.get().notice, "Movida para a Lixeira.");
    await store.remove(trashed);
    assert.equal(store.state.get().notice, "Mensagem excluída.");
    store.choose({ kind: "folder", accountId: "a1", folder: "INBOX" });
    assert.equal(store.state.get().notice, "", "the line goes with the list it was about");
    stop();
  });

  it("lets a status line go when the user moves on, beside a later error, or after a few seconds", async (t) => {
    const { store, stop } = await started((uid) =>
      uid === 6 ? Promise.reject("o servidor não respondeu") : undefined,
    );
    const notice = () => store.state.get().notice;
    store.sent();
    assert.equal(notice(), "Mensagem enviada.");
    await store.open(summary("a1", 1), 0);
    assert.equal(notice(), "", "gone once the user opens another message");
    store.sent();
    await store.open(summary("a1", 6), 1);
    assert.equal(store.state.get().pane.kind, "failed");
    assert.equal(notice(), "", "not beside the error that came later");
    t.mock.timers.enable({ apis: ["setTimeout"] } as never);
    store.sent();
    t.mock.timers.tick(PASSING_MS - 1);
    assert.equal(notice(), "Mensagem enviada.");
    t.mock.timers.tick(1);
    assert.equal(notice(), "", "gone after a few seconds");
    t.mock.timers.reset();
    stop();
  });

  it("says a message not downloaded yet opens when the server answers, and asks again", async (t) => {
    let answering = false;
    const { f, store, stop } = await started((uid) =>
      uid === 6 && !answering ? Promise.reject("IMAP (entrada): o servidor recusou a conexão") : undefined,
    );
    store.choose({ kind: "folder", accountId: "a1", folder: "Offline" });
    await settle();
    const root = await mount(<MessagePaneView store={store} />);
    const m = store.state.get().rows!.rows[0]!;
    t.mock.timers.enable({ apis: ["setTimeout"] } as never);
    await act(() => store.open(m, 0));
    const p = store.state.get().pane;
    assert.ok(p.kind === "failed" && p.offline, "known as a message the local copy lacks");
    const note = root.querySelector("#mail-open-error")!;
    assert.match(note.querySelector("p")!.textContent!, /ainda não foi baixada.*assim que o servidor responder/);
    assert.equal(note.querySelector("details pre")!.textContent, "IMAP (entrada): o servidor recusou a conexão");
    answering = true;
    const asked = f.count("mail_get_message");
    t.mock.timers.tick(10_000);
    await act(async () => {
      for (let i = 0; i < 4; i++) await Promise.resolve();
    });
    assert.equal(f.count("mail_get_message"), asked + 1);
    assert.equal(store.state.get().pane.kind, "view");
    t.mock.timers.reset();
    render(null, root);
    stop();
  });
});

describe("mail screen's words", () => {
  it("names folders as the tree does in their tooltips, and says where an attachment was saved", async () => {
    const f = fakeMail();
    setBridge(f.bridge);
    const screen = await mailScreen();
    const titles = [...screen.root.querySelectorAll('.mail-account[data-account="a1"] .mail-folder-name')].map((e) =>
      e.getAttribute("title"),
    );
    assert.deepEqual(titles, ["Caixa de entrada", "Enviados", "Lixeira"]);
    screen.leave();
    const { store, stop } = await started();
    store.saveAttachment(summary("a1", 1), 1);
    await settle();
    assert.equal(store.state.get().notice, "", "a cancelled save says nothing");
    store.saveAttachment(summary("a1", 1), 0);
    await settle();
    assert.equal(store.state.get().notice, "Anexo salvo em /home/ana/Downloads/proposta.pdf.");
    stop();
    setBridge(null);
  });
});

describe("a first visit", () => {
  it("says what the screen is for and opens the account form from the reading pane", async () => {
    setBridge(
      fakeChannel({
        mail_list_accounts: () => [],
        mail_check_new: () => ({ messages: [], errors: [] }),
      }),
    );
    const screen = await mailScreen();
    assert.ok(screen.root.querySelector("#mail-welcome h3")!.textContent);
    await press(screen.root, "#mail-welcome-add");
    assert.ok(screen.root.querySelector("#acc-email"), "the account form opened");
    screen.leave();
    setBridge(null);
  });
});

describe("the account form", () => {
  it("asks before what was typed goes, on Escape, Cancelar and another account's Editar", async () => {
    const f = fakeMail();
    setBridge(f.bridge);
    const screen = await mailScreen();
    await press(screen.root, "#mail-add-account");
    await typeInto(screen.root, "#acc-email", "caio@exemplo.com.br");
    const question = () => screen.root.querySelector("#acc-confirm-text")?.textContent;
    const closeBy = [
      () => act(() => void escape()),
      () => press(screen.root, "#acc-cancel"),
      () => press(screen.root, '.mail-account[data-account="a1"] .mail-edit-account'),
    ];
    for (const step of closeBy) {
      await step();
      assert.equal(question(), "Descartar o que foi preenchido nesta conta?");
      await press(screen.root, "#acc-keep");
      assert.equal(question(), undefined);
      assert.equal(screen.root.querySelector<HTMLInputElement>("#acc-email")!.value, "caio@exemplo.com.br");
    }
    await press(screen.root, "#acc-cancel");
    await press(screen.root, "#acc-discard");
    assert.equal(screen.root.querySelector("#acc-email"), null);
    // Nothing typed: Editar opens the account at once.
    await press(screen.root, '.mail-account[data-account="a1"] .mail-edit-account');
    assert.equal(screen.root.querySelector<HTMLInputElement>("#acc-label")!.value, "a1");
    screen.leave();
    setBridge(null);
  });
});

describe("the message being written", () => {
  it("stays as typed while another screen is shown, and closing the window asks first", async () => {
    const f = fakeMail();
    setBridge(f.bridge);
    const first = await mailScreen();
    await press(first.root, "#mail-new");
    assert.equal(closingAsks(), false, "nothing typed yet");
    await typeInto(first.root, "#compose-to", "bia@exemplo.com.br");
    await typeInto(first.root, "#compose-subject", "Proposta");
    await typeInto(first.root, "#compose-body", "Segue a proposta.");
    first.leave();
    assert.equal(closingAsks(), true, "the text typed is held while the screen is away");
    const back = await mailScreen();
    const value = (css: string) => back.root.querySelector<HTMLInputElement>(css)?.value;
    assert.deepEqual(
      [value("#compose-to"), value("#compose-subject"), value("#compose-body")],
      ["bia@exemplo.com.br", "Proposta", "Segue a proposta."],
    );
    // Another message is not opened over it, and its text is not replaced.
    await press(back.root, "#mail-new");
    assert.equal(value("#compose-body"), "Segue a proposta.");
    await press(back.root, "#compose-cancel");
    await press(back.root, "#compose-discard");
    assert.equal(back.root.querySelector("#compose-body"), null);
    assert.equal(closingAsks(), false);
    back.leave();
    const again = await mailScreen();
    assert.equal(again.root.querySelector("#compose-body"), null, "a discarded message stays discarded");
    again.leave();
    setBridge(null);
  });

  it("is not drawn again once its send ended while another screen was shown", async () => {
    let open = () => {};
    sendGate = new Promise((resolve) => (open = resolve));
    const f = fakeMail();
    setBridge(f.bridge);
    const first = await mailScreen();
    await press(first.root, "#mail-new");
    await typeInto(first.root, "#compose-to", "bia@exemplo.com.br");
    await typeInto(first.root, "#compose-subject", "Proposta");
    await typeInto(first.root, "#compose-body", "Segue a proposta.");
    await press(first.root, "#compose-send");
    first.leave();
    // Back while the send runs: the form shows it, and closes when it ends.
    const during = await mailScreen();
    assert.equal(during.root.querySelector<HTMLButtonElement>("#compose-send")?.disabled, true);
    await act(async () => {
      open();
      await settle();
    });
    await act(settle);
    assert.equal(during.root.querySelector("#compose-body"), null);
    assert.equal(during.root.querySelector(".mail-notice")?.textContent, "Mensagem enviada.");
    assert.equal(f.calls.filter((c) => c.cmd === "mail_send").length, 1);
    assert.equal(closingAsks(), false);
    during.leave();
    sendGate = Promise.resolve();
    setBridge(null);
  });
});

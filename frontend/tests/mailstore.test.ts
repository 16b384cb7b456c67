// The mail screen's store over a fake command channel: which lists new mail
// refreshes, what choosing a list and removing the opened message do.
import "./dom";
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { type KeloBridge, setBridge } from "../src/app/kelo";
import type { MailAccount, MailSummary } from "../src/screens/mail/api";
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

function fakeMail() {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const news: ((e: { event: string; payload: unknown }) => void)[] = [];
  const bridge: KeloBridge = {
    async invoke(cmd, raw) {
      const args = (raw ?? {}) as Record<string, unknown>;
      calls.push({ cmd, args });
      switch (cmd) {
        case "mail_list_accounts":
          return [account("a1"), account("a2")];
        case "mail_list_folders":
          return [{ path: "INBOX", name: "INBOX", role: "inbox", selectable: true, unread: 0 }];
        case "mail_list_unified":
          return { messages: [summary("a1", 1), summary("a2", 2)], errors: [], offline: [] };
        case "mail_list_messages":
          return { messages: [summary(args.accountId as string, 3)], total: 1, offset: 0, offline: null };
        case "mail_check_new":
          return { messages: [], errors: [] };
        case "mail_get_message":
          return { summary: summary(args.accountId as string, args.uid as number), attachments: [] } as unknown;
        case "mail_delete_message":
          return null;
      }
      throw `Command ${cmd} not found`;
    },
    async listen(event, handler) {
      if (event === "mail:news") news.push(handler);
      return () => {};
    },
  };
  const count = (cmd: string, accountId?: string) =>
    calls.filter((c) => c.cmd === cmd && (accountId === undefined || c.args.accountId === accountId)).length;
  const emitNews = (payload: unknown) => news.forEach((h) => h({ event: "mail:news", payload }));
  return { bridge, count, emitNews };
}

async function started() {
  const f = fakeMail();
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
});

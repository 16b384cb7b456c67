// The mail screen's state, shared by its three panes (the folder tree, the
// message list and the message pane), and the steps that change it. One
// store per mounted screen: start() loads the accounts and follows new
// mail ("mail:news" refreshes the lists it touches and raises a desktop
// notification) until the function it returns is called.
import { errorText, invoke, listen } from "../../app/kelo";
import { passingText } from "../../app/passing";
import { createStore, type Store } from "../../app/store";
import type { MailAccount, MailFolder, MailMessage, MailSummary, PickedAttachment } from "../../app/native/commands";
import { keyOf, mail, sameMessage } from "./api";
import { draftFor, EMPTY_DRAFT, type ReplyMode } from "./format";
import { type ListSource, MessageRows, sameSource } from "./rows";
import { mailTexts as T } from "./texts";
import { answerOffer, type Composer, holdsTypedText, keepComposer, openComposer } from "./writing";

// What the reading pane shows: always the message selected last (being
// read, read, or its error), never another one.
export type Pane =
  | { kind: "none" }
  | { kind: "opening"; summary: MailSummary }
  | { kind: "view"; message: MailMessage; remoteAllowed: boolean }
  // `offline`: the list came from the local copy, which lacks the message:
  // it is asked again until the server answers.
  | { kind: "failed"; summary: MailSummary; error: string; offline: boolean };

// How long a message that failed to open from the local copy waits before
// it is asked again.
export const REOPEN_DELAY_MS = 10_000;

// What opens over the list and the reading pane: a message being written,
// or an account's form. A message that holds typed text is never replaced
// by another sheet: it is sent or discarded first.
export type Sheet = Composer | { kind: "account"; account: MailAccount };

export interface MailState {
  // null until the first answer.
  accounts: MailAccount[] | null;
  folders: Record<string, MailFolder[]>;
  source: ListSource | null;
  // Changed in place: the list pane follows what it shows of them.
  rows: MessageRows | null;
  selected: number;
  pane: Pane;
  sheet: Sheet | null;
  // The folder pane open, or folded to a narrow bar.
  foldersShown: boolean;
  busy: boolean;
  // The accounts whose server did not answer when last asked (a list read
  // from the local copy said so).
  unreachable: string[];
  notice: string;
  error: string;
}

export interface MailStore {
  state: Store<MailState>;
  start(): () => void;
  choose(source: ListSource | null): void;
  select(index: number): void;
  show(sheet: Sheet | null): void;
  // The account form's way to ask before its edits go (see AccountForm).
  holdSheet(ask: (() => void) | null): void;
  showFolders(shown: boolean): void;
  open(m: MailSummary, index: number, remoteAllowed?: boolean): Promise<void>;
  setFlags(flags: { seen?: boolean; flagged?: boolean }): Promise<void>;
  remove(m: MailSummary): Promise<void>;
  compose(mode: ReplyMode | "new", from: MailMessage | null): Promise<void>;
  sent(): void;
  // Opens a message offered back (KeptOffer) as it was left.
  reopen(c: Composer): void;
  saveAttachment(m: MailSummary, index: number): void;
  accountSaved(a: MailAccount): Promise<void>;
  deleteAccount(a: MailAccount): Promise<void>;
  setNotice(text: string): void;
}

const ROLE_ORDER = ["inbox", "drafts", "sent", "archive", "junk", "trash", "other"];

function sortedFolders(list: MailFolder[]): MailFolder[] {
  return [...list].sort(
    (a, b) => ROLE_ORDER.indexOf(a.role) - ROLE_ORDER.indexOf(b.role) || a.path.localeCompare(b.path, "pt-BR"),
  );
}

async function notifyNew(messages: MailSummary[], accounts: MailAccount[]): Promise<void> {
  const shown = messages.filter((m) => accounts.find((a) => a.id === m.account_id)?.notify !== false);
  if (shown.length === 0) return;
  const first = shown[0];
  await invoke("plugin:notification|notify", {
    title: T.newMailTitle,
    body: T.newMailBody(shown.length, first.from.name || first.from.email, first.subject || T.noSubject),
  });
}

// `composer`: the message being written when the screen was last shown.
export function createMailStore(composer: Composer | null = null): MailStore {
  const state = createStore<MailState>({
    accounts: null,
    folders: {},
    source: null,
    rows: null,
    selected: -1,
    pane: { kind: "none" },
    sheet: composer,
    foldersShown: true,
    busy: false,
    unreachable: [],
    notice: "",
    error: "",
  });
  const { get, update } = state;
  // The note of what was just done; it goes when the user moves on.
  const notice = passingText((text) => {
    if (get().notice !== text) update({ notice: text });
  });
  const failed = (e: unknown) => {
    notice.clear();
    update({ error: errorText(e) });
  };

  // The message the reading pane is about, opened or not.
  const paneSummary = (): MailSummary | null => {
    const pane = get().pane;
    return pane.kind === "view" ? pane.message.summary : pane.kind === "none" ? null : pane.summary;
  };

  // The rows moved (new mail above, a page read again): the selection
  // follows the message shown rather than staying on its old row.
  const followSelection = (r: MessageRows) => {
    const { selected } = get();
    const shown = paneSummary();
    if (selected < 0 || !shown) return;
    const at = r.rows[selected];
    if (at && sameMessage(at, shown)) return;
    const i = r.rows.findIndex((m) => m !== undefined && sameMessage(m, shown));
    if (i >= 0 || at) update({ selected: i });
  };

  // What an answer said of the servers it asked.
  const noteReach = (r: MessageRows) => {
    if (r.loading) return;
    const was = get().unreachable;
    let now = was;
    if (r.source.kind === "unified") now = [...r.offlineAccounts];
    else if (r.source.kind === "folder" && !r.error) {
      const id = r.source.accountId;
      const others = was.filter((a) => a !== id);
      now = r.offline !== null ? [...others, id] : others;
    }
    if (now.length !== was.length || now.some((a, i) => a !== was[i])) update({ unreachable: now });
  };

  // A row selected before its page came opens once it is there.
  let awaited = -1;

  const rowsChanged = (r: MessageRows) => {
    if (get().rows !== r) return;
    noteReach(r);
    const { selected, pane } = get();
    const row = awaited >= 0 && awaited === selected && pane.kind === "none" ? r.rows[selected] : undefined;
    if (row) {
      awaited = -1;
      void open(row, selected);
      return;
    }
    followSelection(r);
  };

  const loadFolders = async (accountId: string) => {
    try {
      const list = await mail.folders(accountId);
      update({ folders: { ...get().folders, [accountId]: sortedFolders(list) } });
    } catch (e) {
      failed(e);
    }
  };

  const loadAccounts = async (): Promise<MailAccount[]> => {
    try {
      const list = await mail.accounts();
      update({ accounts: list });
      list.forEach((a) => void loadFolders(a.id));
      return list;
    } catch (e) {
      update({ error: errorText(e), accounts: [] });
      return [];
    }
  };

  // Each opening supersedes the ones before: a late answer for a message
  // no longer selected is dropped.
  let opening = 0;
  let reopening: ReturnType<typeof setTimeout> | undefined;

  // The pane shows nothing: no message is selected.
  const showNone = (change: Partial<MailState> = {}) => {
    opening++;
    update({ ...change, selected: -1, pane: { kind: "none" } });
  };

  // Another list: nothing of the one before stays selected or shown, nor
  // its status line.
  const choose = (source: ListSource | null) => {
    if (sameSource(get().source, source)) {
      showNone();
      return;
    }
    const rows = source ? new MessageRows(source, rowsChanged) : null;
    notice.clear();
    showNone({ source, rows, error: "" });
    if (rows) void rows.reload();
  };

  // New mail in the account named (all accounts when none is): the lists
  // that show it are read again.
  const onNews = async (accountId: string | undefined) => {
    let fresh: MailSummary[] = [];
    try {
      fresh = (await mail.checkNew()).messages;
    } catch {
      // The lists are refreshed anyway.
    }
    const { source: s, rows: r, accounts } = get();
    if (r && s && (s.kind === "unified" || (s.kind === "folder" && (s.accountId === accountId || !accountId))))
      void r.reload();
    if (accountId) void loadFolders(accountId);
    void notifyNew(fresh, accounts || []).catch(() => {});
  };

  const start = () => {
    void loadAccounts().then((list) => {
      if (list.length > 0) choose({ kind: "unified" });
    });
    // The new-mail check starts the accounts' watchers; their events refresh
    // the lists of the account they name.
    let stop: (() => void) | null = null;
    let live = true;
    listen("mail:news", (p) => void onNews(p?.account_id)).then(
      (s) => (live ? (stop = s) : s()),
      () => {},
    );
    void mail.checkNew().catch(() => {});
    return () => {
      live = false;
      notice.say("");
      clearTimeout(reopening);
      if (stop) stop();
    };
  };

  const viewed = () => {
    const pane = get().pane;
    return pane.kind === "view" ? pane : null;
  };

  // Whether the list shown came from the local copy for the message's
  // account (its server did not answer).
  const listOffline = (m: MailSummary) => {
    const rows = get().rows;
    return rows !== null && (rows.offline !== null || rows.offlineAccounts.includes(m.account_id));
  };

  // `user`: the user opened it (the note of what was done before goes); a
  // message opened in the place of one deleted keeps that note.
  const openMessage = async (m: MailSummary, index: number, remoteAllowed: boolean, user: boolean) => {
    const n = ++opening;
    if (user) notice.clear();
    clearTimeout(reopening);
    const pane = get().pane;
    const again =
      (pane.kind === "view" && sameMessage(pane.message.summary, m)) ||
      (pane.kind === "failed" && pane.offline && sameMessage(pane.summary, m));
    // The message shown stays while the same one is read again (its images
    // allowed, or asked again from the server); any other is replaced at
    // once.
    update({ selected: index, error: "", ...(again ? {} : { pane: { kind: "opening", summary: m } }) });
    try {
      const message = await mail.message(keyOf(m), remoteAllowed);
      if (n !== opening) return;
      update({ pane: { kind: "view", message, remoteAllowed } });
      const rows = get().rows;
      if (!m.seen && rows) {
        rows.update({ ...m, seen: true });
        void loadFolders(m.account_id);
      }
    } catch (e) {
      if (n !== opening) return;
      notice.clear();
      const offline = listOffline(m);
      update({ pane: { kind: "failed", summary: m, error: errorText(e), offline } });
      if (offline)
        reopening = setTimeout(() => {
          if (n === opening) void openMessage(m, get().selected, remoteAllowed, false);
        }, REOPEN_DELAY_MS);
    }
  };

  const open = (m: MailSummary, index: number, remoteAllowed = false) => openMessage(m, index, remoteAllowed, true);

  // Runs one change of a message, with the buttons disabled meanwhile.
  const busyWith = async (work: () => Promise<void>) => {
    update({ busy: true });
    try {
      await work();
    } catch (e) {
      failed(e);
    } finally {
      update({ busy: false });
    }
  };

  // How the account form open asks before its edits are lost; null while
  // it has none.
  let accountHold: (() => void) | null = null;

  // Whether the sheet may give way to another; a composer with typed text
  // says why not and takes the focus, an edited account form asks.
  const sheetFree = () => {
    const { sheet } = get();
    if (sheet?.kind === "account" && accountHold) {
      accountHold();
      return false;
    }
    if (sheet?.kind !== "compose" || !holdsTypedText(sheet)) return true;
    sheet.writing.update({ error: T.finishFirst });
    document.getElementById("compose-body")?.focus();
    return false;
  };

  const showSheet = (sheet: Sheet | null) => {
    keepComposer(sheet?.kind === "compose" ? sheet : null);
    update({ sheet });
  };

  return {
    state,
    start,
    choose,
    // A row chosen by the keyboard opens as a click does: the pane never
    // shows another message than the one selected.
    select(selected) {
      const m = get().rows?.rows[selected];
      awaited = m ? -1 : selected;
      if (m) void open(m, selected);
      else {
        opening++;
        update({ selected, pane: { kind: "none" } });
      }
    },
    holdSheet: (ask) => (accountHold = ask),
    show(sheet) {
      if (sheet && !sheetFree()) return;
      showSheet(sheet);
    },
    showFolders: (foldersShown) => update({ foldersShown }),
    setNotice: (text) => notice.say(text),
    open,

    async setFlags(flags) {
      const pane = viewed();
      if (!pane) return;
      await busyWith(async () => {
        await mail.setFlags(keyOf(pane.message.summary), flags);
        const summary = { ...pane.message.summary, ...flags };
        update({ pane: { ...pane, message: { ...pane.message, summary } } });
        get().rows?.update(summary);
        if (flags.seen !== undefined) void loadFolders(summary.account_id);
      });
    },

    // Deleting the message shown opens the one after it (or before it, at
    // the end of the list).
    async remove(m) {
      await busyWith(async () => {
        await mail.remove(keyOf(m));
        // The message goes to the trash, or for good where there is none
        // or it lay there.
        const folders = get().folders[m.account_id] || [];
        const trash = folders.find((f) => f.role === "trash");
        notice.say(trash && trash.path !== m.folder ? T.movedToTrash : T.deleted);
        const rows = get().rows;
        const shown = paneSummary();
        const wasShown = shown !== null && sameMessage(shown, m);
        const at = rows ? rows.rows.findIndex((r) => r !== undefined && sameMessage(r, m)) : -1;
        rows?.remove(m);
        if (wasShown) {
          const next = rows && at >= 0 ? Math.min(at, rows.count() - 1) : -1;
          const row = next >= 0 ? rows?.rows[next] : undefined;
          if (row) void openMessage(row, next, false, false);
          else showNone();
        }
        void loadFolders(m.account_id);
      });
    },

    async compose(mode, from) {
      if (!sheetFree()) return;
      notice.clear();
      const { accounts, source } = get();
      const all = accounts || [];
      const accountId = from
        ? from.summary.account_id
        : source && source.kind === "folder"
          ? source.accountId
          : all[0]?.id || "";
      const account = all.find((a) => a.id === accountId);
      let attachments: PickedAttachment[] = [];
      if (mode === "forward" && from && from.attachments.length > 0) {
        try {
          attachments = await mail.forwardAttachments(keyOf(from.summary), from.attachments);
        } catch (e) {
          failed(e);
          return;
        }
      }
      if (!sheetFree()) return;
      const draft = from && mode !== "new" ? draftFor(mode, from, account?.email || "") : EMPTY_DRAFT;
      showSheet(openComposer(mode, draft, from, account, attachments));
    },

    reopen(c) {
      if (!sheetFree()) return;
      answerOffer(c);
      notice.clear();
      showSheet(c);
    },

    sent() {
      keepComposer(null);
      update({ sheet: null });
      notice.say(T.sent);
      const { source, rows } = get();
      if (source && source.kind === "folder") void rows?.reload();
    },

    saveAttachment(m, index) {
      // The file's place once saved; nothing when the dialog was cancelled.
      void mail.saveAttachment(keyOf(m), index).then((path) => path && notice.say(T.savedTo(path)), failed);
    },

    async accountSaved(a) {
      showSheet(null);
      await loadAccounts();
      choose({ kind: "folder", accountId: a.id, folder: "INBOX" });
      void mail.checkNew().catch(() => {});
    },

    // Asked from the account's form, after its own confirmation.
    async deleteAccount(a) {
      try {
        await mail.deleteAccount(a.id);
        showSheet(null);
        const source = get().source;
        if (source && source.kind === "folder" && source.accountId === a.id) choose(null);
        await loadAccounts();
      } catch (e) {
        failed(e);
      }
    },
  };
}

// The mail client: accounts and their folder trees with the unified inbox
// and the search on the left, the message list in the middle, the opened
// message, the compose form or the account form on the right. New mail
// ("mail:news") refreshes the lists it touches and raises a desktop
// notification.
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { errorText, invoke, listen } from "../../app/kelo";
import { AccountForm, NEW_ACCOUNT } from "./AccountForm";
import { AiDraft, type DraftMode, MessageTools } from "./ai";
import {
  type MailAccount,
  type MailFolder,
  type MailMessage,
  type MailSummary,
  keyOf,
  mail,
  type PickedAttachment,
  sameMessage,
} from "./api";
import { Compose } from "./Compose";
import { type ComposeDraft, draftFor, EMPTY_DRAFT, type ReplyMode } from "./format";
import { MessageList } from "./MessageList";
import { MessageView } from "./MessageView";
import { type ListSource, MessageRows, sameSource } from "./rows";
import { mailTexts as T } from "./texts";
import "./mail.css";

type Pane =
  | { kind: "none" }
  | { kind: "view"; message: MailMessage; remoteAllowed: boolean }
  | {
      kind: "compose";
      accountId: string;
      draft: ComposeDraft;
      attachments: PickedAttachment[];
      mode: DraftMode;
      source: MailMessage | null;
      n: number;
    }
  | { kind: "account"; account: MailAccount };

const ROLE_ORDER = ["inbox", "drafts", "sent", "archive", "junk", "trash", "other"];

function sortedFolders(list: MailFolder[]): MailFolder[] {
  return [...list].sort(
    (a, b) => ROLE_ORDER.indexOf(a.role) - ROLE_ORDER.indexOf(b.role) || a.path.localeCompare(b.path, "pt-BR"),
  );
}

function folderName(f: MailFolder): string {
  return (f.role !== "other" && T.roles[f.role]) || f.name || f.path;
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

export function MailScreen() {
  const [accounts, setAccounts] = useState<MailAccount[] | null>(null);
  const [folders, setFolders] = useState<Record<string, MailFolder[]>>({});
  const [source, setSource] = useState<ListSource | null>(null);
  const [, setListState] = useState("");
  const [selected, setSelected] = useState(-1);
  const [pane, setPane] = useState<Pane>({ kind: "none" });
  const [busy, setBusy] = useState(false);
  const [query, setQuery] = useState("");
  const [notice, setNotice] = useState("");
  const [error, setError] = useState("");
  // The screen follows only what it shows of the list; the list renders its
  // rows itself.
  const changed = useCallback((r: MessageRows) => {
    const key = [r.error, r.offline, r.offlineAccounts.join(), r.loading || r.count() > 0].join("\n");
    setListState((old) => (old === key ? old : key));
  }, []);
  const rows = useMemo(() => (source ? new MessageRows(source, changed) : null), [source, changed]);
  const state = useRef({
    accounts: [] as MailAccount[],
    source: null as ListSource | null,
    rows: null as MessageRows | null,
  });
  state.current = { accounts: accounts || [], source, rows };

  const loadFolders = useCallback(async (accountId: string) => {
    try {
      const list = await mail.folders(accountId);
      setFolders((f) => ({ ...f, [accountId]: sortedFolders(list) }));
    } catch (e) {
      setError(errorText(e));
    }
  }, []);

  const loadAccounts = useCallback(async () => {
    try {
      const list = await mail.accounts();
      setAccounts(list);
      list.forEach((a) => void loadFolders(a.id));
      return list;
    } catch (e) {
      setError(errorText(e));
      setAccounts([]);
      return [];
    }
  }, [loadFolders]);

  const choose = (s: ListSource | null) => {
    setSelected(-1);
    setSource((old) => (sameSource(old, s) ? old : s));
  };

  useEffect(() => {
    void loadAccounts().then((list) => {
      if (list.length > 0) choose({ kind: "unified" });
    });
  }, [loadAccounts]);

  useEffect(() => {
    if (rows) void rows.reload();
  }, [rows]);

  // The new-mail check starts the accounts' watchers; their events refresh
  // the lists of the account they name.
  useEffect(() => {
    let stop: (() => void) | null = null;
    let live = true;
    const onNews = async (payload: { account_id?: string }) => {
      const id = payload && payload.account_id;
      let fresh: MailSummary[] = [];
      try {
        fresh = (await mail.checkNew()).messages;
      } catch {
        // The lists are refreshed anyway.
      }
      const { source: s, rows: r, accounts: all } = state.current;
      if (r && s && (s.kind === "unified" || (s.kind === "folder" && (s.accountId === id || !id)))) void r.reload();
      if (id) void loadFolders(id);
      void notifyNew(fresh, all).catch(() => {});
    };
    listen("mail:news", (p) => void onNews(p)).then(
      (s) => (live ? (stop = s) : s()),
      () => {},
    );
    void mail.checkNew().catch(() => {});
    return () => {
      live = false;
      if (stop) stop();
    };
  }, [loadFolders]);

  const open = async (m: MailSummary, index: number, remoteAllowed = false) => {
    setSelected(index);
    setError("");
    try {
      const message = await mail.message(keyOf(m), remoteAllowed);
      setPane({ kind: "view", message, remoteAllowed });
      if (!m.seen && rows) {
        rows.update({ ...m, seen: true });
        void loadFolders(m.account_id);
      }
    } catch (e) {
      setError(errorText(e));
    }
  };

  const viewed = pane.kind === "view" ? pane.message : null;

  const setFlags = async (flags: { seen?: boolean; flagged?: boolean }) => {
    if (!viewed) return;
    setBusy(true);
    try {
      await mail.setFlags(keyOf(viewed.summary), flags);
      const summary = { ...viewed.summary, ...flags };
      setPane({ ...(pane as Extract<Pane, { kind: "view" }>), message: { ...viewed, summary } });
      rows?.update(summary);
      if (flags.seen !== undefined) void loadFolders(summary.account_id);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const remove = async (m: MailSummary) => {
    setBusy(true);
    try {
      await mail.remove(keyOf(m));
      rows?.remove(m);
      if (viewed && sameMessage(viewed.summary, m)) setPane({ kind: "none" });
      void loadFolders(m.account_id);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const compose = async (mode: ReplyMode | "new", from: MailMessage | null) => {
    const all = accounts || [];
    const accountId = from
      ? from.summary.account_id
      : source && source.kind === "folder"
        ? source.accountId
        : all[0]?.id || "";
    const self = all.find((a) => a.id === accountId)?.email || "";
    let attachments: PickedAttachment[] = [];
    if (mode === "forward" && from && from.attachments.length > 0) {
      try {
        attachments = await mail.forwardAttachments(keyOf(from.summary), from.attachments);
      } catch (e) {
        setError(errorText(e));
        return;
      }
    }
    const draft = from && mode !== "new" ? draftFor(mode, from, self) : EMPTY_DRAFT;
    setPane({ kind: "compose", accountId, draft, attachments, mode, source: from, n: Date.now() });
  };

  const search = (e: Event) => {
    e.preventDefault();
    const q = query.trim();
    choose(q ? { kind: "search", query: q } : accounts && accounts.length > 0 ? { kind: "unified" } : null);
  };

  const accountSaved = async (a: MailAccount) => {
    setPane({ kind: "none" });
    await loadAccounts();
    choose({ kind: "folder", accountId: a.id, folder: "INBOX" });
    void mail.checkNew().catch(() => {});
  };

  const deleteAccount = async (a: MailAccount) => {
    if (typeof confirm === "function" && !confirm(T.confirmDeleteAccount)) return;
    try {
      await mail.deleteAccount(a.id);
      if (source && source.kind === "folder" && source.accountId === a.id) choose(null);
      await loadAccounts();
    } catch (e) {
      setError(errorText(e));
    }
  };

  const list = accounts || [];
  const offline =
    rows && rows.offline
      ? T.offline + rows.offline
      : rows && rows.offlineAccounts.length > 0
        ? T.offlineAccounts + rows.offlineAccounts.map((id) => list.find((a) => a.id === id)?.email || id).join(", ")
        : "";

  let right = null;
  if (pane.kind === "view") {
    right = (
      <MessageView
        message={pane.message}
        remoteAllowed={pane.remoteAllowed}
        busy={busy}
        onAllowRemote={() => void open(pane.message.summary, selected, true)}
        onToggleSeen={() => void setFlags({ seen: !pane.message.summary.seen })}
        onToggleFlag={() => void setFlags({ flagged: !pane.message.summary.flagged })}
        onDelete={() => void remove(pane.message.summary)}
        onReply={(mode) => void compose(mode, pane.message)}
        onSaveAttachment={(index) =>
          void mail.saveAttachment(keyOf(pane.message.summary), index).catch((e) => setError(errorText(e)))
        }
        tools={<MessageTools message={pane.message} />}
      />
    );
  } else if (pane.kind === "compose") {
    const sender = list.find((a) => a.id === pane.accountId);
    right = (
      <Compose
        key={pane.n}
        accounts={list}
        accountId={pane.accountId}
        draft={pane.draft}
        attachments={pane.attachments}
        onClose={() => setPane({ kind: "none" })}
        onSent={() => {
          setPane({ kind: "none" });
          setNotice(T.sent);
          const s = state.current.source;
          if (s && s.kind === "folder") void rows?.reload();
        }}
        aiDraft={(body, setBody) => (
          <AiDraft
            mode={pane.mode}
            source={pane.source}
            senderName={sender?.display_name || ""}
            body={body}
            setBody={setBody}
          />
        )}
      />
    );
  } else if (pane.kind === "account") {
    right = (
      <AccountForm
        key={pane.account.id || "new"}
        account={pane.account}
        onSaved={(a) => void accountSaved(a)}
        onCancel={() => setPane({ kind: "none" })}
      />
    );
  }

  return (
    <section class="screen mail" aria-labelledby="mail-title">
      <h2 id="mail-title" class="visually-hidden">
        {T.title}
      </h2>
      <nav class="mail-side" aria-label={T.folders}>
        <div class="mail-form-row">
          <button
            type="button"
            class="primary"
            id="mail-new"
            disabled={list.length === 0}
            onClick={() => void compose("new", null)}
          >
            {T.newMessage}
          </button>
          <button
            type="button"
            id="mail-add-account"
            onClick={() => setPane({ kind: "account", account: NEW_ACCOUNT })}
          >
            {T.addAccount}
          </button>
        </div>
        <form class="mail-search" role="search" onSubmit={search}>
          <label for="mail-query" class="visually-hidden">
            {T.search}
          </label>
          <input
            id="mail-query"
            type="search"
            placeholder={T.search}
            value={query}
            onInput={(e) => setQuery((e.currentTarget as HTMLInputElement).value)}
          />
          <button type="submit">{T.searchButton}</button>
        </form>
        {accounts && list.length === 0 ? <p class="muted">{T.noAccounts}</p> : null}
        {list.length > 0 ? (
          <button
            type="button"
            class="mail-folder"
            id="mail-unified"
            aria-current={source?.kind === "unified" ? "true" : undefined}
            onClick={() => choose({ kind: "unified" })}
          >
            {T.unified}
          </button>
        ) : null}
        {list.map((a) => (
          <div class="mail-account" key={a.id} data-account={a.id}>
            <div class="mail-account-head">
              <strong title={a.email}>{a.label || a.email}</strong>
              <button type="button" onClick={() => setPane({ kind: "account", account: a })}>
                {T.editAccount}
              </button>
              <button type="button" class="danger" onClick={() => void deleteAccount(a)}>
                {T.deleteAccount}
              </button>
            </div>
            <ul class="mail-folders" role="tree">
              {(folders[a.id] || []).map((f) => {
                const current = source?.kind === "folder" && source.accountId === a.id && source.folder === f.path;
                return (
                  <li role="treeitem" key={f.path} aria-level={f.path.split(/[./]/).length}>
                    <button
                      type="button"
                      class="mail-folder"
                      data-folder={f.path}
                      data-role={f.role}
                      disabled={!f.selectable}
                      aria-current={current ? "true" : undefined}
                      style={{ paddingLeft: `${0.6 + 0.8 * (f.path.split(/[./]/).length - 1)}rem` }}
                      onClick={() => choose({ kind: "folder", accountId: a.id, folder: f.path })}
                    >
                      <span>{folderName(f)}</span>
                      {f.unread > 0 ? (
                        <span class="mail-unread" aria-label={T.unread(f.unread)}>
                          {f.unread}
                        </span>
                      ) : null}
                    </button>
                  </li>
                );
              })}
            </ul>
          </div>
        ))}
      </nav>
      <div class="mail-middle">
        {offline ? (
          <p class="mail-offline" role="status" id="mail-offline">
            {offline}
          </p>
        ) : null}
        {rows && rows.error ? (
          <p class="error" role="alert">
            {rows.error}
          </p>
        ) : null}
        {rows && !rows.loading && rows.count() === 0 && !rows.error ? <p class="muted">{T.empty}</p> : null}
        {rows ? (
          <MessageList
            rows={rows}
            selected={selected}
            onSelect={setSelected}
            onOpen={(m, i) => void open(m, i)}
            onDelete={(m) => void remove(m)}
          />
        ) : null}
      </div>
      <div class="mail-right">
        {notice ? (
          <p role="status" class="mail-notice" onClick={() => setNotice("")}>
            {notice}
          </p>
        ) : null}
        {error ? (
          <p role="alert" class="error" id="mail-error">
            {error}
          </p>
        ) : null}
        {right}
      </div>
    </section>
  );
}

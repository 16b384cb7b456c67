// The mail screen's middle pane: the offline and error notices of the list
// shown, the heading of a search (its query, how many messages it found and
// what it does not search yet) and the list itself; a search's rows name
// the folder (and, with several accounts, the account) they come from.
import { useMemo } from "preact/hooks";
import { type Readable, sameFields, useStore, useStoreFields } from "../../app/store";
import type { MailSummary } from "../../app/native/commands";
import { ErrorLine } from "../ErrorLine";
import { ErrorNote } from "../Status";
import { folderName } from "./FolderTree";
import { KeptOffer } from "./KeptOffer";
import { MessageList } from "./MessageList";
import type { MessageRows } from "./rows";
import type { MailStore } from "./store";
import { mailTexts as T } from "./texts";

// The fields of the store this part shows.
const SHOWN = ["rows", "accounts", "folders", "selected", "unreachable"] as const;

// What the pane shows of the rows besides the rows themselves (the list
// draws those): its notices, whether an answer is awaited (in a search's
// heading and instead of the empty list's note; a list with rows looks the
// same while its next page comes), and the count of a search's heading.
function rowsShown(r: MessageRows | null) {
  return {
    error: r?.error,
    offline: r?.offline,
    offlineAccounts: r?.offlineAccounts.join(),
    awaited: r !== null && r.loading && (r.source.kind === "search" || r.count() === 0),
    count: r?.count(),
  };
}

// The rows change in place: the pane is drawn again when what it shows of
// them does.
function useRowsShown(rows: MessageRows | null) {
  const shown = useMemo<Readable<ReturnType<typeof rowsShown>>>(
    () => ({
      get: () => rowsShown(rows),
      subscribe: (listener) => (rows ? rows.subscribe(() => listener(rowsShown(rows))) : () => {}),
    }),
    [rows],
  );
  useStore(shown, (v) => v, sameFields);
}

export function ListPane({ store }: { store: MailStore }) {
  const { rows, accounts, folders, selected, unreachable } = useStoreFields(store.state, SHOWN);
  useRowsShown(rows);
  const list = accounts || [];
  const offline =
    rows && rows.offline
      ? T.offline + rows.offline
      : rows && rows.offlineAccounts.length > 0
        ? T.offlineAccounts + rows.offlineAccounts.map((id) => list.find((a) => a.id === id)?.email || id).join(", ")
        : "";
  const search = rows && rows.source.kind === "search" ? rows.source.query : null;
  const folderOf =
    search === null
      ? undefined
      : (m: MailSummary) => {
          const f = (folders[m.account_id] || []).find((x) => x.path === m.folder);
          const name = f ? folderName(f) : m.folder;
          if (list.length < 2) return name;
          const a = list.find((x) => x.id === m.account_id);
          return `${a ? a.label || a.email : m.account_id} · ${name}`;
        };
  const settled = rows !== null && !rows.loading;
  // A folder that failed to open with nothing to show: when its server is
  // known not to answer, that is why, and it has not been downloaded yet.
  const failedEmpty = rows !== null && rows.error !== "" && rows.count() === 0;
  const notDownloaded = failedEmpty && rows.source.kind === "folder" && unreachable.includes(rows.source.accountId);
  return (
    <div class="mail-middle">
      <KeptOffer store={store} />
      {search !== null ? (
        <header class="mail-search-head" id="mail-search-head">
          <h3 title={search}>{T.searchHeading(search)}</h3>
          <p class="muted" role="status">
            {settled ? T.searchCount(rows.count()) : T.loading}
          </p>
          <p class="muted mail-search-note">{T.searchNote}</p>
        </header>
      ) : null}
      {offline ? (
        <p class="mail-offline" role="status" id="mail-offline">
          {offline}
        </p>
      ) : null}
      {notDownloaded ? (
        <ErrorNote
          id="mail-list-error"
          text={rows.error}
          words={() => T.folderNotDownloaded}
          retry={() => void rows.reload()}
          canRetry
        />
      ) : rows ? (
        <ErrorLine id="mail-list-error" text={rows.error} />
      ) : null}
      {failedEmpty ? null : settled && search === null && rows.count() === 0 && !rows.error ? (
        // An empty folder: its note in the list's place, not over an empty box.
        <p class="mail-list-empty muted" id="mail-list-empty">
          {T.empty}
        </p>
      ) : rows ? (
        <MessageList
          rows={rows}
          selected={selected}
          onSelect={store.select}
          onOpen={(m, i) => void store.open(m, i)}
          onDelete={(m) => void store.remove(m)}
          folderOf={folderOf}
        />
      ) : null}
    </div>
  );
}

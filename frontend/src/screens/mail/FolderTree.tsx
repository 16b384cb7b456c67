// The mail screen's left pane: new message and new account, the search,
// the unified inbox and each account with its folder tree (an account's
// name opens its form). The pane folds to a narrow bar.
import { useState } from "preact/hooks";
import { useStoreFields } from "../../app/store";
import type { MailFolder } from "../../app/native/commands";
import { NEW_ACCOUNT } from "./AccountForm";
import { Icon } from "./icons";
import type { MailStore } from "./store";
import { mailTexts as T } from "./texts";

export function folderName(f: MailFolder): string {
  return (f.role !== "other" && T.roles[f.role]) || f.name || f.path;
}

const depth = (f: MailFolder) => f.path.split(/[./]/).length;

// The fields of the store this part shows.
const SHOWN = ["accounts", "folders", "source", "foldersShown"] as const;

export function FolderTree({ store }: { store: MailStore }) {
  const { accounts, folders, source, foldersShown } = useStoreFields(store.state, SHOWN);
  const [query, setQuery] = useState("");
  const list = accounts || [];
  const search = (e: Event) => {
    e.preventDefault();
    const q = query.trim();
    store.choose(q ? { kind: "search", query: q } : list.length > 0 ? { kind: "unified" } : null);
  };
  const fold = (
    <button
      type="button"
      id="mail-fold"
      class="mail-icon-button"
      aria-expanded={foldersShown}
      aria-controls="mail-side"
      title={foldersShown ? T.hideFolders : T.showFolders}
      aria-label={foldersShown ? T.hideFolders : T.showFolders}
      onClick={() => store.showFolders(!foldersShown)}
    >
      <Icon name={foldersShown ? "fold" : "unfold"} />
    </button>
  );
  if (!foldersShown)
    return (
      <nav class="mail-side" id="mail-side" aria-label={T.folders}>
        {fold}
      </nav>
    );
  return (
    <nav class="mail-side" id="mail-side" aria-label={T.folders}>
      <div class="mail-form-row">
        {fold}
        <button
          type="button"
          class="primary"
          id="mail-new"
          disabled={list.length === 0}
          onClick={() => void store.compose("new", null)}
        >
          {T.newMessage}
        </button>
        <button
          type="button"
          id="mail-add-account"
          onClick={() => store.show({ kind: "account", account: NEW_ACCOUNT })}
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
          placeholder={T.searchButton}
          title={T.search}
          value={query}
          onInput={(e) => setQuery((e.currentTarget as HTMLInputElement).value)}
        />
        <button type="submit" class="mail-icon-button" title={T.searchButton} aria-label={T.searchButton}>
          <Icon name="search" />
        </button>
      </form>
      {accounts && list.length === 0 ? <p class="muted">{T.noAccounts}</p> : null}
      {list.length > 0 ? (
        <button
          type="button"
          class="mail-folder"
          id="mail-unified"
          aria-current={source?.kind === "unified" ? "true" : undefined}
          onClick={() => store.choose({ kind: "unified" })}
        >
          {T.unified}
        </button>
      ) : null}
      {list.map((a) => (
        <div class="mail-account" key={a.id} data-account={a.id}>
          <div class="mail-account-head">
            <strong title={a.label ? `${a.label} — ${a.email}` : a.email}>{a.label || a.email}</strong>
            <button
              type="button"
              class="mail-edit-account"
              title={T.editAccountOf(a.label || a.email)}
              onClick={() => store.show({ kind: "account", account: a })}
            >
              {T.editAccount}
            </button>
          </div>
          <ul class="mail-folders" role="tree">
            {(folders[a.id] || []).map((f) => {
              const current = source?.kind === "folder" && source.accountId === a.id && source.folder === f.path;
              return (
                <li role="treeitem" key={f.path} aria-level={depth(f)}>
                  <button
                    type="button"
                    class="mail-folder"
                    data-folder={f.path}
                    data-role={f.role}
                    disabled={!f.selectable}
                    aria-current={current ? "true" : undefined}
                    style={{ paddingLeft: `${0.6 + 0.8 * (depth(f) - 1)}rem` }}
                    onClick={() => store.choose({ kind: "folder", accountId: a.id, folder: f.path })}
                  >
                    <span class="mail-folder-name" title={f.role === "other" ? f.path : folderName(f)}>
                      {folderName(f)}
                    </span>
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
  );
}

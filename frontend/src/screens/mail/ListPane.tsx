// The mail screen's middle pane: the offline and error notices of the list
// shown, and the list itself.
import { useStore } from "../../app/store";
import { MessageList } from "./MessageList";
import type { MailStore } from "./store";
import { mailTexts as T } from "./texts";

export function ListPane({ store }: { store: MailStore }) {
  const { rows, accounts, selected } = useStore(store.state);
  const list = accounts || [];
  const offline =
    rows && rows.offline
      ? T.offline + rows.offline
      : rows && rows.offlineAccounts.length > 0
        ? T.offlineAccounts + rows.offlineAccounts.map((id) => list.find((a) => a.id === id)?.email || id).join(", ")
        : "";
  return (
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
          onSelect={store.select}
          onOpen={(m, i) => void store.open(m, i)}
          onDelete={(m) => void store.remove(m)}
        />
      ) : null}
    </div>
  );
}

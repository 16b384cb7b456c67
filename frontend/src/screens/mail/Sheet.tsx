// What opens over the message list and the reading pane: the message being
// written, or an account's form. The message read stays under it.
import { useStoreFields } from "../../app/store";
import { AccountForm } from "./AccountForm";
import { AiDraft } from "./ai";
import { Compose } from "./Compose";
import type { MailStore } from "./store";

// The fields of the store this part shows.
const SHOWN = ["sheet", "accounts"] as const;

export function Sheet({ store }: { store: MailStore }) {
  const { sheet, accounts } = useStoreFields(store.state, SHOWN);
  if (!sheet) return null;
  const list = accounts || [];
  const close = () => store.show(null);
  if (sheet.kind === "compose") {
    return (
      <div class="mail-sheet">
        <Compose
          key={sheet.n}
          accounts={list}
          composer={sheet}
          onClose={close}
          onSent={store.sent}
          aiDraft={(body, setBody, below) => (
            <AiDraft
              mode={sheet.mode}
              source={sheet.source}
              below={below}
              senderName={list.find((a) => a.id === sheet.writing.get().accountId)?.display_name || ""}
              body={body}
              setBody={setBody}
            />
          )}
        />
      </div>
    );
  }
  return (
    <div class="mail-sheet">
      <AccountForm
        key={sheet.account.id || "new"}
        account={sheet.account}
        onSaved={(a) => void store.accountSaved(a)}
        onCancel={close}
        onHold={store.holdSheet}
        onDelete={(a) => void store.deleteAccount(a)}
      />
    </div>
  );
}

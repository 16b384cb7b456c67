// The mail screen's right pane: the notices, and the opened message, the
// compose form or the account form.
import { useStore } from "../../app/store";
import { AccountForm } from "./AccountForm";
import { AiDraft, MessageTools } from "./ai";
import { Compose } from "./Compose";
import { MessageView } from "./MessageView";
import type { MailStore } from "./store";

export function MessagePane({ store }: { store: MailStore }) {
  const { pane, accounts, busy, selected, notice, error } = useStore(store.state);
  const list = accounts || [];
  const close = () => store.show({ kind: "none" });
  let shown = null;
  if (pane.kind === "view") {
    const m = pane.message;
    shown = (
      <MessageView
        message={m}
        remoteAllowed={pane.remoteAllowed}
        busy={busy}
        onAllowRemote={() => void store.open(m.summary, selected, true)}
        onToggleSeen={() => void store.setFlags({ seen: !m.summary.seen })}
        onToggleFlag={() => void store.setFlags({ flagged: !m.summary.flagged })}
        onDelete={() => void store.remove(m.summary)}
        onReply={(mode) => void store.compose(mode, m)}
        onSaveAttachment={(index) => store.saveAttachment(m.summary, index)}
        tools={<MessageTools message={m} />}
      />
    );
  } else if (pane.kind === "compose") {
    const sender = list.find((a) => a.id === pane.accountId);
    shown = (
      <Compose
        key={pane.n}
        accounts={list}
        accountId={pane.accountId}
        draft={pane.draft}
        attachments={pane.attachments}
        onClose={close}
        onSent={store.sent}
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
    shown = (
      <AccountForm
        key={pane.account.id || "new"}
        account={pane.account}
        onSaved={(a) => void store.accountSaved(a)}
        onCancel={close}
      />
    );
  }
  return (
    <div class="mail-right">
      {notice ? (
        <p role="status" class="mail-notice" onClick={() => store.setNotice("")}>
          {notice}
        </p>
      ) : null}
      {error ? (
        <p role="alert" class="error" id="mail-error">
          {error}
        </p>
      ) : null}
      {shown}
    </div>
  );
}

// The mail screen's reading pane: the notices, and the message selected
// (opened, being read, or the error that kept it from opening: then with
// no action, so that nothing is done to a message not shown); with none
// selected, a quiet line that asks for one; without any account, where to
// start.
import { useStoreFields } from "../../app/store";
import { ErrorLine } from "../ErrorLine";
import { ErrorNote } from "../Status";
import { NEW_ACCOUNT } from "./AccountForm";
import { MessageTools } from "./ai";
import { formatAddress } from "./format";
import { MessageView } from "./MessageView";
import type { MailStore } from "./store";
import { mailTexts as T } from "./texts";

// The fields of the store this part shows.
const SHOWN = ["pane", "busy", "selected", "notice", "error", "source", "accounts"] as const;

export function MessagePane({ store }: { store: MailStore }) {
  const { pane, busy, selected, notice, error, source, accounts } = useStoreFields(store.state, SHOWN);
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
  } else if (pane.kind === "opening" || pane.kind === "failed") {
    const s = pane.summary;
    shown = (
      <article class="mail-view" aria-labelledby="mail-view-subject" data-state={pane.kind}>
        <h3 id="mail-view-subject">{s.subject || T.noSubject}</h3>
        <p class="muted">{formatAddress(s.from)}</p>
        {pane.kind === "opening" ? (
          <p class="muted" role="status">
            {T.loading}
          </p>
        ) : pane.offline ? (
          <ErrorNote id="mail-open-error" text={pane.error} words={() => T.notDownloaded} />
        ) : (
          <ErrorLine id="mail-open-error" text={pane.error} />
        )}
      </article>
    );
  } else if (accounts && accounts.length === 0) {
    // The first visit: what the screen is for and where to start.
    shown = (
      <div class="mail-welcome" id="mail-welcome">
        <h3>{T.welcomeTitle}</h3>
        <p class="muted">{T.welcomeText}</p>
        <button
          type="button"
          class="primary"
          id="mail-welcome-add"
          onClick={() => store.show({ kind: "account", account: NEW_ACCOUNT })}
        >
          {T.addAccount}
        </button>
      </div>
    );
  } else if (source) {
    shown = (
      <p class="mail-pane-empty muted" id="mail-pane-empty">
        {T.chooseMessage}
      </p>
    );
  }
  return (
    <div class="mail-right">
      {notice ? (
        <p role="status" class="mail-notice" onClick={() => store.setNotice("")}>
          {notice}
        </p>
      ) : null}
      <ErrorLine id="mail-error" text={error} />
      {shown}
    </div>
  );
}

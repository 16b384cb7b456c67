// One opened message: the actions on it in one row, headers, the body (HTML
// in a sandboxed frame, else the plain text), attachments to save.
import { useMemo } from "preact/hooks";
import type { MailMessage } from "../../app/native/commands";
import { buildMessageDocument, FRAME_SANDBOX } from "./frame";
import { formatAddresses, formatFullDate, type ReplyMode, sizeText } from "./format";
import { Icon, type IconName } from "./icons";
import { mailTexts as T } from "./texts";

interface Props {
  message: MailMessage;
  remoteAllowed: boolean;
  busy: boolean;
  onAllowRemote: () => void;
  onToggleSeen: () => void;
  onToggleFlag: () => void;
  onDelete: () => void;
  onReply: (mode: ReplyMode) => void;
  onSaveAttachment: (index: number) => void;
  tools?: preact.ComponentChildren;
}

// A button of the action row: its icon, and its name beside it when the
// pane has room (else in its tooltip).
function action(icon: IconName, label: string, onClick: () => void, kind = "", disabled = false) {
  return (
    <button type="button" class={kind} disabled={disabled} onClick={onClick} title={label} aria-label={label}>
      <Icon name={icon} />
      <span class="mail-label">{label}</span>
    </button>
  );
}

export function MessageView(p: Props) {
  const m = p.message;
  const s = m.summary;
  const doc = useMemo(() => (m.html ? buildMessageDocument(m.html) : ""), [m]);
  return (
    <article class="mail-view" aria-labelledby="mail-view-subject">
      <div class="mail-actions" role="toolbar" aria-label={T.messageActions}>
        {action("reply", T.reply, () => p.onReply("reply"))}
        {action("replyAll", T.replyAll, () => p.onReply("reply_all"))}
        {action("forward", T.forward, () => p.onReply("forward"))}
        <button
          type="button"
          class="mail-icon-button"
          disabled={p.busy}
          onClick={p.onToggleSeen}
          title={s.seen ? T.markUnseen : T.markSeen}
          aria-label={s.seen ? T.markUnseen : T.markSeen}
        >
          <Icon name="seen" />
        </button>
        <button
          type="button"
          class="mail-icon-button"
          disabled={p.busy}
          onClick={p.onToggleFlag}
          aria-pressed={s.flagged}
          title={s.flagged ? T.unflag : T.flag}
          aria-label={T.flag}
        >
          <Icon name="flag" />
        </button>
        {action("trash", T.delete, p.onDelete, "danger", p.busy)}
      </div>
      {m.offline ? (
        <p class="mail-offline" role="status">
          {T.offline + m.offline}
        </p>
      ) : null}
      <h3 id="mail-view-subject">{s.subject || T.noSubject}</h3>
      <dl class="mail-headers">
        <dt>{T.from}</dt>
        <dd>{formatAddresses([s.from])}</dd>
        <dt>{T.to}</dt>
        <dd>{formatAddresses(m.to)}</dd>
        {m.cc.length > 0 ? (
          <>
            <dt>{T.cc}</dt>
            <dd>{formatAddresses(m.cc)}</dd>
          </>
        ) : null}
        <dt>{T.date}</dt>
        <dd>{formatFullDate(s.date)}</dd>
      </dl>
      {m.remote_images_blocked && !p.remoteAllowed ? (
        <p class="mail-remote" role="status">
          {T.remoteBlocked}{" "}
          <button type="button" onClick={p.onAllowRemote}>
            {T.showImages}
          </button>
        </p>
      ) : null}
      {m.attachments.length > 0 ? (
        <ul class="mail-attachments" aria-label={T.attachments}>
          {m.attachments.map((a) => (
            <li key={a.index}>
              <span>{a.filename}</span> <span class="muted">{sizeText(a.size)}</span>{" "}
              <button type="button" onClick={() => p.onSaveAttachment(a.index)}>
                {T.save}
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      {p.tools}
      {m.html ? (
        <iframe
          class="mail-body-frame"
          title={T.bodyFrame}
          sandbox={FRAME_SANDBOX}
          referrerpolicy="no-referrer"
          srcdoc={doc}
        />
      ) : (
        <pre class="mail-body-text">{m.text}</pre>
      )}
    </article>
  );
}

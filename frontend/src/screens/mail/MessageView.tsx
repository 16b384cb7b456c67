// One opened message: headers, the body (HTML in a sandboxed frame, else
// the plain text), attachments to save, and the actions on it.
import { useMemo } from "preact/hooks";
import type { MailMessage } from "./api";
import { buildMessageDocument, FRAME_SANDBOX } from "./frame";
import { formatAddresses, formatFullDate, type ReplyMode } from "./format";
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

function sizeText(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(0)} KB`;
  return `${(n / 1024 / 1024).toFixed(1)} MB`;
}

export function MessageView(p: Props) {
  const m = p.message;
  const s = m.summary;
  const doc = useMemo(() => (m.html ? buildMessageDocument(m.html) : ""), [m]);
  return (
    <article class="mail-view" aria-labelledby="mail-view-subject">
      <div class="mail-actions" role="toolbar" aria-label={T.messages}>
        <button type="button" onClick={() => p.onReply("reply")}>
          {T.reply}
        </button>
        <button type="button" onClick={() => p.onReply("reply_all")}>
          {T.replyAll}
        </button>
        <button type="button" onClick={() => p.onReply("forward")}>
          {T.forward}
        </button>
        <button type="button" disabled={p.busy} onClick={p.onToggleSeen}>
          {s.seen ? T.markUnseen : T.markSeen}
        </button>
        <button type="button" disabled={p.busy} onClick={p.onToggleFlag} aria-pressed={s.flagged}>
          {s.flagged ? T.unflag : T.flag}
        </button>
        <button type="button" class="danger" disabled={p.busy} onClick={p.onDelete}>
          {T.delete}
        </button>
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

// Writing a message: recipients, subject, body and attachments (picked from
// disk or passed on from the forwarded message). The send button stays
// disabled while a send runs; Ctrl+Enter sends.
import { useState } from "preact/hooks";
import { errorText } from "../../app/kelo";
import { type MailAccount, mail, type PickedAttachment } from "./api";
import { type ComposeDraft, parseAddresses } from "./format";
import { mailTexts as T } from "./texts";

interface Props {
  accounts: MailAccount[];
  accountId: string;
  draft: ComposeDraft;
  attachments: PickedAttachment[];
  onClose: () => void;
  onSent: () => void;
  aiDraft?: (body: string, setBody: (b: string) => void) => preact.ComponentChildren;
}

export function Compose(p: Props) {
  const [accountId, setAccountId] = useState(p.accountId || p.accounts[0]?.id || "");
  const [to, setTo] = useState(p.draft.to);
  const [cc, setCc] = useState(p.draft.cc);
  const [bcc, setBcc] = useState(p.draft.bcc);
  const [subject, setSubject] = useState(p.draft.subject);
  const [body, setBody] = useState(p.draft.body);
  const [files, setFiles] = useState<PickedAttachment[]>(p.attachments);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState("");

  const send = async () => {
    if (sending) return;
    const recipients = { to: parseAddresses(to), cc: parseAddresses(cc), bcc: parseAddresses(bcc) };
    if (recipients.to.length + recipients.cc.length + recipients.bcc.length === 0) {
      setError(T.noRecipients);
      return;
    }
    setSending(true);
    setError("");
    try {
      await mail.send({
        account_id: accountId,
        ...recipients,
        subject,
        body,
        in_reply_to: p.draft.inReplyTo,
        references: p.draft.references,
        attachments: files.map((f) => f.id),
      });
      p.onSent();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSending(false);
    }
  };

  const pick = async () => {
    try {
      const picked = await mail.pickAttachments();
      setFiles((f) => [...f, ...picked]);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      void send();
    }
  };

  const field = (id: string, label: string, value: string, set: (v: string) => void, type = "text") => (
    <div class="mail-field">
      <label for={id}>{label}</label>
      <input id={id} type={type} value={value} onInput={(e) => set((e.currentTarget as HTMLInputElement).value)} />
    </div>
  );

  return (
    <form
      class="mail-compose"
      aria-labelledby="mail-compose-title"
      onKeyDown={onKey}
      onSubmit={(e) => {
        e.preventDefault();
        void send();
      }}
    >
      <h3 id="mail-compose-title">{T.compose}</h3>
      {p.accounts.length > 1 ? (
        <div class="mail-field">
          <label for="compose-from">{T.from}</label>
          <select
            id="compose-from"
            value={accountId}
            onChange={(e) => setAccountId((e.currentTarget as HTMLSelectElement).value)}
          >
            {p.accounts.map((a) => (
              <option value={a.id}>{a.label ? `${a.label} — ${a.email}` : a.email}</option>
            ))}
          </select>
        </div>
      ) : null}
      {field("compose-to", T.to, to, setTo)}
      {field("compose-cc", T.cc, cc, setCc)}
      {field("compose-bcc", T.bcc, bcc, setBcc)}
      {field("compose-subject", T.subject, subject, setSubject)}
      <div class="mail-field">
        <label for="compose-body">{T.body}</label>
        <textarea
          id="compose-body"
          rows={14}
          value={body}
          onInput={(e) => setBody((e.currentTarget as HTMLTextAreaElement).value)}
        />
      </div>
      {p.aiDraft ? p.aiDraft(body, setBody) : null}
      {files.length > 0 ? (
        <ul class="mail-attachments" aria-label={T.attachments}>
          {files.map((f) => (
            <li key={f.id}>
              {f.filename}{" "}
              <button type="button" onClick={() => setFiles((all) => all.filter((x) => x.id !== f.id))}>
                {T.removeAttachment}
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      {error ? (
        <p class="error" role="alert">
          {error}
        </p>
      ) : null}
      <div class="mail-compose-actions">
        <button type="submit" id="compose-send" class="primary" disabled={sending}>
          {sending ? T.sending : T.send}
        </button>
        <button type="button" onClick={pick} disabled={sending}>
          {T.attach}
        </button>
        <button type="button" onClick={p.onClose} disabled={sending}>
          {T.cancel}
        </button>
      </div>
      {sending ? <progress class="mail-progress" aria-label={T.sending} /> : null}
    </form>
  );
}

// Writing a message: recipients (Cc and Bcc behind a toggle), subject, body
// and attachments (picked from disk or passed on from the forwarded
// message). The form opens with the focus where the writing starts (To in a
// new message or a forward, the top of the body in a reply); Send stays in
// view and disabled while a send runs; Ctrl+Enter sends. Closing it
// (Cancelar or Escape) asks first when something typed would be lost.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { errorText } from "../../app/kelo";
import type { DraftMode } from "./ai";
import { type MailAccount, mail, type PickedAttachment } from "./api";
import { type ComposeDraft, parseAddresses } from "./format";
import { useEscape } from "./keys";
import { mailTexts as T } from "./texts";

interface Props {
  accounts: MailAccount[];
  accountId: string;
  mode: DraftMode;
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
  const [copies, setCopies] = useState(p.draft.cc !== "" || p.draft.bcc !== "");
  const [subject, setSubject] = useState(p.draft.subject);
  const [body, setBody] = useState(p.draft.body);
  const [files, setFiles] = useState<PickedAttachment[]>(p.attachments);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState("");
  const [confirming, setConfirming] = useState(false);
  const form = useRef<HTMLFormElement>(null);
  const keep = useRef<HTMLButtonElement>(null);
  const d = p.draft;
  const changed =
    to !== d.to ||
    cc !== d.cc ||
    bcc !== d.bcc ||
    subject !== d.subject ||
    body !== d.body ||
    files.length !== p.attachments.length;

  const replying = p.mode === "reply" || p.mode === "reply_all";
  // Where the writing starts, once, as the form is drawn; closed, the focus
  // goes back where it was, when nothing else took it.
  useLayoutEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const back = () => {
      if (before && before.isConnected && (!document.activeElement || document.activeElement === document.body))
        before.focus();
    };
    const el = form.current;
    if (!el) return back;
    if (replying) {
      const text = el.querySelector<HTMLTextAreaElement>("#compose-body");
      if (!text) return back;
      text.focus();
      text.setSelectionRange(0, 0);
      text.scrollTop = 0;
    } else el.querySelector<HTMLInputElement>("#compose-to")?.focus();
    return back;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (confirming) keep.current?.focus();
  }, [confirming]);

  const close = () => {
    if (sending) return;
    if (changed) setConfirming(true);
    else p.onClose();
  };
  const keepWriting = () => {
    setConfirming(false);
    form.current?.querySelector<HTMLTextAreaElement>("#compose-body")?.focus();
  };
  useEscape(true, () => (confirming ? keepWriting() : close()));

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

  const field = (id: string, label: string, value: string, set: (v: string) => void) => (
    <div class="mail-field mail-field-inline">
      <label for={id}>{label}</label>
      <input id={id} type="text" value={value} onInput={(e) => set((e.currentTarget as HTMLInputElement).value)} />
    </div>
  );

  return (
    <form
      ref={form}
      class="mail-compose"
      role="dialog"
      aria-labelledby="mail-compose-title"
      onKeyDown={onKey}
      onSubmit={(e) => {
        e.preventDefault();
        void send();
      }}
    >
      <h3 id="mail-compose-title">{T.composeTitles[p.mode]}</h3>
      <div class="mail-compose-main">
        {p.accounts.length > 1 ? (
          <div class="mail-field mail-field-inline">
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
        <div class="mail-compose-to">
          {field("compose-to", T.to, to, setTo)}
          <button
            type="button"
            id="compose-copies"
            class="mail-link"
            aria-expanded={copies}
            aria-controls="compose-copy-fields"
            onClick={() => setCopies(!copies)}
          >
            {T.ccBcc}
          </button>
        </div>
        {copies ? (
          <div id="compose-copy-fields">
            {field("compose-cc", T.cc, cc, setCc)}
            {field("compose-bcc", T.bcc, bcc, setBcc)}
          </div>
        ) : null}
        {field("compose-subject", T.subject, subject, setSubject)}
        <label for="compose-body" class="visually-hidden">
          {T.body}
        </label>
        <textarea
          id="compose-body"
          class="mail-compose-body"
          value={body}
          onInput={(e) => setBody((e.currentTarget as HTMLTextAreaElement).value)}
        />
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
      </div>
      {error ? (
        <p class="error" role="alert">
          {error}
        </p>
      ) : null}
      {confirming ? (
        <div class="mail-confirm" role="alertdialog" aria-labelledby="compose-confirm-text">
          <p id="compose-confirm-text">{T.discardQuestion}</p>
          <button type="button" id="compose-discard" class="danger" onClick={p.onClose}>
            {T.discard}
          </button>
          <button type="button" id="compose-keep" ref={keep} onClick={keepWriting}>
            {T.keepWriting}
          </button>
        </div>
      ) : (
        <div class="mail-compose-actions">
          <button type="submit" id="compose-send" class="primary" disabled={sending}>
            {sending ? T.sending : T.send}
          </button>
          <button type="button" onClick={pick} disabled={sending}>
            {T.attach}
          </button>
          <button type="button" id="compose-cancel" onClick={close} disabled={sending}>
            {T.cancel}
          </button>
        </div>
      )}
      {sending ? <progress class="mail-progress" aria-label={T.sending} /> : null}
    </form>
  );
}

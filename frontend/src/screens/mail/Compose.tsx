// Writing a message: recipients (Cc and Bcc behind a toggle), subject, body
// with the sending account's signature, and attachments (picked from disk
// or passed on from the forwarded message). What is written lives in the
// composer's own store (writing.ts), so that the form drawn again after
// another screen finds it whole. The form opens with the focus where the
// writing starts (To in a new message or a forward, the top of the body in
// a reply; where it was when drawn again). Tab goes To, Subject, body: the
// Cc/Cco toggle is left out of it (Ctrl+Shift+C opens the copies). A
// recipient that is not an address keeps the message from going and is
// named in its field; an empty subject or text is asked about first. Send
// stays in view and disabled while a send runs; Ctrl+Enter sends. Closing
// it (Cancelar or Escape) asks first when something typed would be lost.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { errorText } from "../../app/kelo";
import { useStore } from "../../app/store";
import { ErrorLine } from "../ErrorLine";
import { type MailAccount, mail, type PickedAttachment } from "./api";
import { type AddressField, readAddresses, resignedBody, signatureBlock, sizeText, writtenText } from "./format";
import { useEscape } from "./keys";
import { mailTexts as T } from "./texts";
import { type Composer, holdsTypedText, type Writing } from "./writing";

interface Props {
  accounts: MailAccount[];
  composer: Composer;
  onClose: () => void;
  onSent: () => void;
  // The assistant's part below the body; `below` is what stands under the
  // writer's own text (the signature, the quote).
  aiDraft?: (body: string, setBody: (b: string) => void, below: string[]) => preact.ComponentChildren;
}

type AddressKey = "to" | "cc" | "bcc";
const ADDRESS_FIELDS: AddressKey[] = ["to", "cc", "bcc"];
const FIELD_ID: Record<AddressKey, string> = { to: "compose-to", cc: "compose-cc", bcc: "compose-bcc" };

// What the form asks before it closes or sends.
type Question = null | "discard" | "noSubject" | "noText" | "noSubjectNoText";

export function Compose(p: Props) {
  const c = p.composer;
  const w = useStore(c.writing);
  const set = (change: Partial<Writing>) => c.writing.update(change);
  const [question, setQuestion] = useState<Question>(null);
  // The recipient fields whose text is not an address, as last sent.
  const [wrong, setWrong] = useState<Partial<Record<AddressKey, string[]>>>({});
  const form = useRef<HTMLFormElement>(null);
  const answer = useRef<HTMLButtonElement>(null);
  const accountId = w.accountId || p.accounts[0]?.id || "";
  const signature = signatureBlock(p.accounts.find((a) => a.id === accountId)?.signature || "");
  const below = [signature, c.draft.quote];

  const replying = c.mode === "reply" || c.mode === "reply_all";
  // Where the writing starts, once, as the form is drawn; closed, the focus
  // goes back where it was, when nothing else took it. The field that had
  // the focus is noted for a form drawn again.
  useLayoutEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const el = form.current;
    const note = (e: FocusEvent) => {
      const id = (e.target as HTMLElement).id;
      if (id) c.writing.update({ focus: id });
    };
    el?.addEventListener("focusin", note);
    const back = () => {
      el?.removeEventListener("focusin", note);
      if (before && before.isConnected && (!document.activeElement || document.activeElement === document.body))
        before.focus();
    };
    if (!el) return back;
    const again = c.writing.get().focus ? el.querySelector<HTMLElement>("#" + c.writing.get().focus) : null;
    const text = el.querySelector<HTMLTextAreaElement>("#compose-body");
    // Tab into the body lands above the signature and the quote.
    if (text && !again) text.setSelectionRange(0, 0);
    if (again) again.focus();
    else if (replying && text) {
      text.focus();
      text.scrollTop = 0;
    } else el.querySelector<HTMLInputElement>("#compose-to")?.focus();
    return back;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (question) answer.current?.focus();
  }, [question]);

  // A send that ended while another screen was shown ends the form drawn
  // again.
  useEffect(() => {
    if (w.sent) p.onSent();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [w.sent]);

  const focusField = (id: string) => form.current?.querySelector<HTMLElement>("#" + id)?.focus();
  // A field to take the focus once drawn (Cc and Bcc appear with a redraw).
  const focusNext = useRef("");
  useEffect(() => {
    if (!focusNext.current) return;
    focusField(focusNext.current);
    focusNext.current = "";
  });

  const close = () => {
    if (w.sending) return;
    if (holdsTypedText(c)) setQuestion("discard");
    else p.onClose();
  };
  const backToWriting = () => {
    const was = question;
    setQuestion(null);
    focusField(was === "noSubject" || was === "noSubjectNoText" ? "compose-subject" : "compose-body");
  };
  useEscape(true, () => (question ? backToWriting() : close()));

  const deliver = async (recipients: Record<AddressKey, AddressField>) => {
    setQuestion(null);
    const { writing } = c;
    writing.update({ sending: true, error: "" });
    const now = writing.get();
    try {
      await mail.send({
        account_id: accountId,
        to: recipients.to.addresses,
        cc: recipients.cc.addresses,
        bcc: recipients.bcc.addresses,
        subject: now.subject,
        body: now.body,
        in_reply_to: c.draft.inReplyTo,
        references: c.draft.references,
        attachments: now.files.map((f) => f.id),
      });
      writing.update({ sending: false, sent: true });
    } catch (e) {
      writing.update({ sending: false, error: errorText(e) });
    }
  };

  // `checked`: the empty subject or text was asked about and accepted.
  const send = (checked = false) => {
    if (w.sending) return;
    const recipients = { to: readAddresses(w.to), cc: readAddresses(w.cc), bcc: readAddresses(w.bcc) };
    const refused: Partial<Record<AddressKey, string[]>> = {};
    for (const k of ADDRESS_FIELDS) if (recipients[k].wrong.length > 0) refused[k] = recipients[k].wrong;
    setWrong(refused);
    const first = ADDRESS_FIELDS.find((k) => refused[k]);
    if (first) {
      focusNext.current = FIELD_ID[first];
      set({ copies: w.copies || first !== "to", error: "" });
      return;
    }
    if (ADDRESS_FIELDS.every((k) => recipients[k].addresses.length === 0)) {
      set({ error: T.noRecipients });
      focusField("compose-to");
      return;
    }
    if (!checked) {
      const noSubject = w.subject.trim() === "";
      // A forward passes the original on: its own text may stay empty.
      const noText = c.mode !== "forward" && writtenText(w.body, below) === "";
      if (noSubject || noText) {
        setQuestion(noSubject && noText ? "noSubjectNoText" : noSubject ? "noSubject" : "noText");
        return;
      }
    }
    void deliver(recipients);
  };

  const pick = async () => {
    try {
      const picked = await mail.pickAttachments();
      set({ files: [...c.writing.get().files, ...picked] });
    } catch (e) {
      set({ error: errorText(e) });
    }
  };

  const setAccount = (id: string) => {
    const was = signatureBlock(p.accounts.find((a) => a.id === accountId)?.signature || "");
    const now = signatureBlock(p.accounts.find((a) => a.id === id)?.signature || "");
    set({ accountId: id, body: resignedBody(c.writing.get().body, was, now, c.draft.quote) });
  };

  const onKey = (e: KeyboardEvent) => {
    const ctrl = e.ctrlKey || e.metaKey;
    if (e.key === "Enter" && ctrl) {
      e.preventDefault();
      if (!question) send();
    } else if (ctrl && e.shiftKey && !e.altKey && e.key.toLowerCase() === "c") {
      e.preventDefault();
      focusNext.current = "compose-cc";
      set({ copies: true });
    }
  };

  const field = (id: string, label: string, value: string, change: (v: string) => void, refused?: string[]) => (
    <div class={refused ? "mail-field mail-field-inline mail-field-wrong" : "mail-field mail-field-inline"}>
      <label for={id}>{label}</label>
      <input
        id={id}
        type="text"
        value={value}
        aria-invalid={refused ? "true" : undefined}
        aria-describedby={refused ? `${id}-wrong` : undefined}
        onInput={(e) => change((e.currentTarget as HTMLInputElement).value)}
      />
      {refused ? (
        <p class="mail-field-error" id={`${id}-wrong`} role="alert">
          {T.notAddress(refused)}
        </p>
      ) : null}
    </div>
  );
  const addressField = (k: AddressKey, label: string) =>
    field(
      FIELD_ID[k],
      label,
      w[k],
      (v) => {
        const change: Partial<Writing> = {};
        change[k] = v;
        set(change);
        if (wrong[k]) setWrong({ ...wrong, [k]: undefined });
      },
      wrong[k],
    );

  const questionText =
    question === "discard"
      ? T.discardQuestion
      : question === "noSubject"
        ? T.noSubjectQuestion
        : question === "noText"
          ? T.noTextQuestion
          : T.noSubjectNoTextQuestion;

  return (
    <form
      ref={form}
      class="mail-compose"
      role="dialog"
      aria-labelledby="mail-compose-title"
      onKeyDown={onKey}
      onSubmit={(e) => {
        e.preventDefault();
        send();
      }}
    >
      <h3 id="mail-compose-title">{T.composeTitles[c.mode]}</h3>
      <div class="mail-compose-main">
        {p.accounts.length > 1 ? (
          <div class="mail-field mail-field-inline">
            <label for="compose-from">{T.from}</label>
            <select
              id="compose-from"
              value={accountId}
              onChange={(e) => setAccount((e.currentTarget as HTMLSelectElement).value)}
            >
              {p.accounts.map((a) => (
                <option value={a.id}>{a.label ? `${a.label} — ${a.email}` : a.email}</option>
              ))}
            </select>
          </div>
        ) : null}
        <div class="mail-compose-to">
          {addressField("to", T.to)}
          <button
            type="button"
            id="compose-copies"
            class="mail-link"
            tabIndex={-1}
            title={T.ccBccHint}
            aria-keyshortcuts="Control+Shift+C"
            aria-expanded={w.copies}
            aria-controls="compose-copy-fields"
            onClick={() => set({ copies: !w.copies })}
          >
            {T.ccBcc}
          </button>
        </div>
        {w.copies ? (
          <div id="compose-copy-fields">
            {addressField("cc", T.cc)}
            {addressField("bcc", T.bcc)}
          </div>
        ) : null}
        {field("compose-subject", T.subject, w.subject, (v) => set({ subject: v }))}
        <label for="compose-body" class="visually-hidden">
          {T.body}
        </label>
        <textarea
          id="compose-body"
          class="mail-compose-body"
          value={w.body}
          onInput={(e) => set({ body: (e.currentTarget as HTMLTextAreaElement).value })}
        />
        {p.aiDraft ? p.aiDraft(w.body, (body) => set({ body }), below) : null}
        {w.files.length > 0 ? (
          <ul class="mail-attachments" aria-label={T.attachments}>
            {w.files.map((f: PickedAttachment) => (
              <li key={f.id}>
                <span>{f.filename}</span> <span class="muted">{sizeText(f.size)}</span>{" "}
                <button
                  type="button"
                  onClick={() => set({ files: c.writing.get().files.filter((x) => x.id !== f.id) })}
                >
                  {T.removeAttachment}
                </button>
              </li>
            ))}
          </ul>
        ) : null}
      </div>
      <ErrorLine text={w.error} />
      {question ? (
        <div class="mail-confirm" role="alertdialog" aria-labelledby="compose-confirm-text">
          <p id="compose-confirm-text">{questionText}</p>
          {question === "discard" ? (
            <>
              <button type="button" id="compose-discard" class="danger" onClick={p.onClose}>
                {T.discard}
              </button>
              <button type="button" id="compose-keep" ref={answer} onClick={backToWriting}>
                {T.keepWriting}
              </button>
            </>
          ) : (
            <>
              <button type="button" id="compose-send-anyway" onClick={() => send(true)}>
                {T.sendAnyway}
              </button>
              <button type="button" id="compose-keep" ref={answer} class="primary" onClick={backToWriting}>
                {T.keepWriting}
              </button>
            </>
          )}
        </div>
      ) : (
        <div class="mail-compose-actions">
          <button type="submit" id="compose-send" class="primary" disabled={w.sending}>
            {w.sending ? T.sending : T.send}
          </button>
          <button type="button" onClick={pick} disabled={w.sending}>
            {T.attach}
          </button>
          <button type="button" id="compose-cancel" onClick={close} disabled={w.sending}>
            {T.cancel}
          </button>
        </div>
      )}
      {w.sending ? <progress class="mail-progress" aria-label={T.sending} /> : null}
    </form>
  );
}

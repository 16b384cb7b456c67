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
import { useEffect, useRef, useState } from "preact/hooks";
import { errorText } from "../../app/kelo";
import { useStore } from "../../app/store";
import type { MailAccount } from "../../app/native/commands";
import { ErrorLine } from "../ErrorLine";
import { mail } from "./api";
import { AttachmentList, ComposeField, ComposeQuestion } from "./composeParts";
import {
  ADDRESS_FIELDS,
  type AddressKey,
  deliver,
  emptyQuestion,
  FIELD_ID,
  type Question,
  readRecipients,
  refusedOf,
} from "./composeSteps";
import { useWritingStart } from "./composeFocus";
import { resignedBody, signatureBlock } from "./format";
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

export function Compose(p: Props) {
  const c = p.composer;
  const w = useStore(c.writing);
  const set = (change: Partial<Writing>) => c.writing.update(change);
  const [question, setQuestion] = useState<Question>(null);
  // The recipient fields whose text is not an address, as last sent (kept
  // with the message, so that a form drawn again still marks them).
  const wrong = w.refused ?? {};
  const setWrong = (refused: Partial<Record<AddressKey, string[]>>) => set({ refused });
  const form = useRef<HTMLFormElement>(null);
  const accountId = w.accountId || p.accounts[0]?.id || "";
  const signature = signatureBlock(p.accounts.find((a) => a.id === accountId)?.signature || "");
  const below = [signature, c.draft.quote];

  useWritingStart(form, c);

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

  // `checked`: the empty subject or text was asked about and accepted.
  const send = (checked = false) => {
    if (w.sending) return;
    const recipients = readRecipients(w);
    const refused = refusedOf(recipients);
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
    const empty = checked ? null : emptyQuestion(c, w, below);
    if (empty) {
      setQuestion(empty);
      return;
    }
    setQuestion(null);
    void deliver(c, accountId, recipients);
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

  const addressField = (k: AddressKey, label: string) => (
    <ComposeField
      id={FIELD_ID[k]}
      label={label}
      value={w[k]}
      onValue={(v) => {
        const change: Partial<Writing> = {};
        change[k] = v;
        set(change);
        if (wrong[k]) setWrong({ ...wrong, [k]: undefined });
      }}
      refused={wrong[k]}
    />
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
        <ComposeField id="compose-subject" label={T.subject} value={w.subject} onValue={(v) => set({ subject: v })} />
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
        <AttachmentList
          files={w.files}
          onRemove={(id) => set({ files: c.writing.get().files.filter((x) => x.id !== id) })}
        />
      </div>
      <ErrorLine text={w.error} />
      {question ? (
        <ComposeQuestion
          question={question}
          onDiscard={p.onClose}
          onSendAnyway={() => send(true)}
          onBack={backToWriting}
        />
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

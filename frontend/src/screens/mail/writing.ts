// The message being written, as the user left it: its fields, its
// attachments and its send in progress, in a store of its own that
// outlives the composer drawn over it. The mail screen keeps the composer
// open here while another screen is shown, so that coming back finds it
// as it was (a send that ended meanwhile ends it); and while it holds
// typed text, closing or reloading the window asks first (the page's
// "beforeunload", which the native window runs before it closes).
import { createStore, type Store } from "../../app/store";
import type { MailAccount, MailMessage, PickedAttachment } from "../../app/native/commands";
import type { DraftMode } from "./ai";
import { type ComposeDraft, signedBody } from "./format";
import { mailTexts } from "./texts";

export interface Writing {
  accountId: string;
  to: string;
  cc: string;
  bcc: string;
  // Cc and Bcc shown.
  copies: boolean;
  subject: string;
  body: string;
  files: PickedAttachment[];
  sending: boolean;
  // Set once the message went out: the composer closes wherever it is.
  sent: boolean;
  error: string;
  // The field that held the focus when the composer was last drawn.
  focus: string;
}

// A message opened for writing: what it was opened from and as, and
// what has been written since.
export interface Composer {
  kind: "compose";
  mode: DraftMode;
  // The message replied to or forwarded.
  source: MailMessage | null;
  draft: ComposeDraft;
  // Tells one opening from the next.
  n: number;
  opened: Writing;
  writing: Store<Writing>;
}

let openings = 0;

// Opens `draft` from `account` (its signature put in the body).
export function openComposer(
  mode: DraftMode,
  draft: ComposeDraft,
  source: MailMessage | null,
  account: MailAccount | undefined,
  files: PickedAttachment[] = [],
): Composer {
  const opened: Writing = {
    accountId: account?.id || "",
    to: draft.to,
    cc: draft.cc,
    bcc: draft.bcc,
    copies: draft.cc !== "" || draft.bcc !== "",
    subject: draft.subject,
    body: signedBody(draft, account?.signature || ""),
    files,
    sending: false,
    sent: false,
    error: "",
    focus: "",
  };
  return { kind: "compose", mode, source, draft, n: ++openings, opened, writing: createStore(opened) };
}

// Whether closing the message would lose something the user did: a field
// typed or an attachment added or removed since it opened as `opened`.
export function typedIn(w: Writing, opened: Writing): boolean {
  return (
    !w.sent &&
    (w.to !== opened.to ||
      w.cc !== opened.cc ||
      w.bcc !== opened.bcc ||
      w.subject !== opened.subject ||
      w.body !== opened.body ||
      w.files.length !== opened.files.length)
  );
}

let kept: Composer | null = null;

// The composer open now (null once it closed): the one a mail screen
// drawn again opens with.
export function keepComposer(composer: Composer | null): void {
  kept = composer;
}

export function keptComposer(): Composer | null {
  return kept && !kept.writing.get().sent ? kept : null;
}

export function holdsTypedText(composer: Composer | null = kept): boolean {
  return composer !== null && typedIn(composer.writing.get(), composer.opened);
}

if (typeof window !== "undefined")
  window.addEventListener("beforeunload", (e) => {
    if (!holdsTypedText()) return;
    // WebKit asks only for a text given back, whatever the text is (the
    // window asks in words of its own).
    e.preventDefault();
    e.returnValue = mailTexts.discardQuestion;
    return mailTexts.discardQuestion;
  });

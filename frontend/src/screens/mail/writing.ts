// The message being written, as the user left it: its fields, its
// attachments and its send in progress, in a store of its own that
// outlives the composer drawn over it. The mail screen keeps the composer
// open here while another screen is shown, so that coming back finds it
// as it was (a send that ended meanwhile ends it); and while it holds
// typed text, closing or reloading the window asks first (the page's
// "beforeunload", which the native window runs before it closes). What it
// holds is kept in the window's kept record (app/keptWriting.ts) as it is
// typed, so that a later start offers it back (offeredMessages) even
// after a crash or a kill; a send or a discard removes it.
import { keepPart } from "../../app/keptWriting";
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
  // The recipients refused at the last try to send, by field.
  refused?: Partial<Record<"to" | "cc" | "bcc", string[]>>;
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
let stopFollowing = () => {};

// The composer open now (null once it closed): the one a mail screen
// drawn again opens with. While it holds typed text, the window keeps it.
export function keepComposer(composer: Composer | null): void {
  if (composer === kept) return;
  stopFollowing();
  stopFollowing = () => {};
  kept = composer;
  const follow = () => keepPart(MESSAGE_PART, kept && holdsTypedText(kept) ? keptOf(kept) : null);
  follow();
  if (composer) stopFollowing = composer.writing.subscribe(follow);
}

// The message being written is discarded as the window closes.
export function dropComposer(): void {
  stopFollowing();
  stopFollowing = () => {};
  kept = null;
  keepPart(MESSAGE_PART, null);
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

// The parts of the window's kept record: the message being written, and
// those found kept from before and not yet answered.
const MESSAGE_PART = "message";
const OFFERED_PART = "offeredMessages";

// A composer as it is kept: what it was opened from and as, and what was
// written. The message answered keeps its text, not its HTML.
interface KeptMessage {
  mode: DraftMode;
  source: MailMessage | null;
  draft: ComposeDraft;
  opened: Writing;
  writing: Writing;
}

function keptWriting(w: Writing): Writing {
  const kept: Writing = { ...w, sending: false, sent: false, error: "", focus: "" };
  delete kept.refused;
  return kept;
}

export function keptOf(c: Composer): KeptMessage {
  return {
    mode: c.mode,
    source: c.source ? { ...c.source, html: null } : null,
    draft: c.draft,
    opened: keptWriting(c.opened),
    writing: keptWriting(c.writing.get()),
  };
}

const isText = (v: unknown): v is string => typeof v === "string";
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null;

function readWriting(v: unknown): Writing | null {
  if (!isObject(v)) return null;
  const texts = ["accountId", "to", "cc", "bcc", "subject", "body"] as const;
  if (!texts.every((k) => isText(v[k]))) return null;
  const files = Array.isArray(v.files)
    ? v.files.filter(
        (f): f is PickedAttachment => isObject(f) && isText(f.id) && isText(f.filename) && typeof f.size === "number",
      )
    : [];
  return {
    accountId: v.accountId as string,
    to: v.to as string,
    cc: v.cc as string,
    bcc: v.bcc as string,
    copies: v.copies === true,
    subject: v.subject as string,
    body: v.body as string,
    files,
    sending: false,
    sent: false,
    error: "",
    focus: "",
  };
}

function readDraft(v: unknown): ComposeDraft | null {
  if (!isObject(v)) return null;
  const texts = ["to", "cc", "bcc", "subject", "body", "quote"] as const;
  if (!texts.every((k) => isText(v[k]))) return null;
  const references = Array.isArray(v.references) ? v.references.filter(isText) : [];
  return {
    to: v.to as string,
    cc: v.cc as string,
    bcc: v.bcc as string,
    subject: v.subject as string,
    body: v.body as string,
    quote: v.quote as string,
    inReplyTo: isText(v.inReplyTo) ? v.inReplyTo : null,
    references,
  };
}

const MODES: DraftMode[] = ["new", "reply", "reply_all", "forward"];

// The composer a kept message opens as; null for what cannot be one (a
// record some other version wrote, say).
export function composerOf(v: unknown): Composer | null {
  if (!isObject(v) || !MODES.includes(v.mode as DraftMode)) return null;
  const draft = readDraft(v.draft);
  const opened = readWriting(v.opened);
  const writing = readWriting(v.writing);
  if (!draft || !opened || !writing) return null;
  const source = isObject(v.source) && isObject(v.source.summary) ? (v.source as unknown as MailMessage) : null;
  return {
    kind: "compose",
    mode: v.mode as DraftMode,
    source,
    draft,
    n: ++openings,
    opened,
    writing: createStore(writing),
  };
}

// The messages found kept from before (a window closed, crashed or killed
// while they were written), offered back on the mail screen until taken
// up again or discarded.
export const offeredMessages = createStore<Composer[]>([]);
offeredMessages.subscribe((list) => keepPart(OFFERED_PART, list.length > 0 ? list.map(keptOf) : null));

// Takes what a kept record holds of messages: the one being written and
// those offered when it was kept.
export function takeKeptMessages(record: Record<string, unknown>): void {
  const found = [record[MESSAGE_PART], ...(Array.isArray(record[OFFERED_PART]) ? record[OFFERED_PART] : [])]
    .map(composerOf)
    .filter((c): c is Composer => c !== null && typedIn(c.writing.get(), c.opened));
  if (found.length > 0) offeredMessages.set([...offeredMessages.get(), ...found]);
}

export function answerOffer(c: Composer): void {
  offeredMessages.set(offeredMessages.get().filter((x) => x !== c));
}

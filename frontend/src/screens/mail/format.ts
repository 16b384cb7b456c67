// Dates, addresses and the texts of replies and forwards.
import type { MailAddress, MailMessage } from "../../app/native/commands";
import { mailTexts as T } from "./texts";

const LOCALE = "pt-BR";

// Made once: building a formatter costs far more than using one.
const listTime = new Intl.DateTimeFormat(LOCALE, { hour: "2-digit", minute: "2-digit" });
const listDay = new Intl.DateTimeFormat(LOCALE, { day: "2-digit", month: "2-digit", year: "numeric" });

export function formatListDate(date: string, now = new Date()): string {
  if (!date) return "";
  const d = new Date(date);
  if (Number.isNaN(d.getTime())) return "";
  const sameDay =
    d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  return sameDay ? listTime.format(d) : listDay.format(d);
}

export function formatFullDate(date: string): string {
  if (!date) return "";
  const d = new Date(date);
  if (Number.isNaN(d.getTime())) return date;
  return d.toLocaleString(LOCALE, { dateStyle: "full", timeStyle: "short" });
}

// An attachment's size as a list shows it beside its name.
export function sizeText(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(0)} KB`;
  return `${(n / 1024 / 1024).toFixed(1).replace(".", ",")} MB`;
}

export function formatAddress(a: MailAddress): string {
  return a.name ? `${a.name} <${a.email}>` : a.email;
}

export function formatAddresses(list: MailAddress[]): string {
  return list.map(formatAddress).join(", ");
}

// A recipient field read: the addresses it holds and the entries that are
// not one (kept as typed, so that the form can name them).
export interface AddressField {
  addresses: MailAddress[];
  wrong: string[];
}

// An address as a mail server takes it: one "@" between a local part and a
// domain, neither with blanks or the marks that separate addresses.
const ADDRESS = /^[^\s@<>(),;:"]+@[^\s@<>(),;:"]+$/;

// "Nome <a@b.c>, d@e.f; \"Sobrenome, Nome\" <g@h.i>" -> addresses; empty
// entries are skipped, anything else that is not an address is `wrong`.
export function readAddresses(text: string): AddressField {
  const field: AddressField = { addresses: [], wrong: [] };
  let part = "";
  let quoted = false;
  let angled = false;
  const flush = () => {
    const p = part.trim();
    part = "";
    if (!p) return;
    const m = /^(.*)<([^<>]+)>\s*$/.exec(p);
    const email = (m ? m[2] : p).trim();
    if (!ADDRESS.test(email)) {
      field.wrong.push(p);
      return;
    }
    const name = m
      ? m[1]
          .trim()
          .replace(/^"(.*)"$/, "$1")
          .trim()
      : "";
    field.addresses.push({ name, email });
  };
  for (const ch of text) {
    if (ch === '"' && !angled) quoted = !quoted;
    else if (ch === "<" && !quoted) angled = true;
    else if (ch === ">" && !quoted) angled = false;
    if ((ch === "," || ch === ";") && !quoted && !angled) flush();
    else part += ch;
  }
  flush();
  return field;
}

// The addresses of a recipient list, whatever else it holds.
export function parseAddresses(text: string): MailAddress[] {
  return readAddresses(text).addresses;
}

function prefixed(subject: string, prefix: string, known: RegExp): string {
  return known.test(subject) ? subject : prefix + subject;
}

export type ReplyMode = "reply" | "reply_all" | "forward";

export interface ComposeDraft {
  to: string;
  cc: string;
  bcc: string;
  subject: string;
  body: string;
  inReplyTo: string | null;
  references: string[];
  // The original quoted (a reply) or passed on (a forward) at the end of
  // the body; "" in a new message.
  quote: string;
}

export const EMPTY_DRAFT: ComposeDraft = {
  to: "",
  cc: "",
  bcc: "",
  subject: "",
  body: "",
  inReplyTo: null,
  references: [],
  quote: "",
};

function quoted(text: string): string {
  return text
    .replace(/\r\n/g, "\n")
    .split("\n")
    .map((l) => "> " + l)
    .join("\n");
}

// The compose form for a reply, a reply to all or a forward of `m`, sent
// from `self` (the account's address, left out of the recipients).
export function draftFor(mode: ReplyMode, m: MailMessage, self: string): ComposeDraft {
  const s = m.summary;
  const who = formatAddress(s.from);
  const when = formatFullDate(s.date);
  if (mode === "forward") {
    const head = [
      T.forwardHeader,
      `${T.from}: ${who}`,
      `${T.date}: ${when}`,
      `${T.subject}: ${s.subject}`,
      `${T.to}: ${formatAddresses(m.to)}`,
    ].join("\n");
    const quote = `${head}\n\n${m.text}`;
    return {
      ...EMPTY_DRAFT,
      subject: prefixed(s.subject, T.forwardPrefix, /^(enc|fwd?):/i),
      body: `\n\n${quote}`,
      quote,
    };
  }
  const me = self.toLowerCase();
  const replyTo = m.reply_to.length > 0 ? m.reply_to : [s.from];
  const seen = new Set<string>([me]);
  const unique = (list: MailAddress[]) =>
    list.filter((a) => {
      const k = a.email.toLowerCase();
      if (seen.has(k)) return false;
      seen.add(k);
      return true;
    });
  const to = unique(replyTo);
  const cc = mode === "reply_all" ? unique([...m.to, ...m.cc]) : [];
  const references = [...m.references];
  if (m.message_id && !references.includes(m.message_id)) references.push(m.message_id);
  const quote = `${T.quoteHeader(who, when)}\n${quoted(m.text)}`;
  return {
    ...EMPTY_DRAFT,
    to: formatAddresses(to),
    cc: formatAddresses(cc),
    subject: prefixed(s.subject, T.replyPrefix, /^re:/i),
    body: `\n\n${quote}`,
    inReplyTo: m.message_id || null,
    references,
    quote,
  };
}

// The account's signature as a body holds it: below a line "-- ", as mail
// readers expect it; "" for an account without one.
export function signatureBlock(signature: string): string {
  const text = signature.replace(/\r\n?/g, "\n").replace(/^(?:[ \t]*\n)+|\s+$/g, "");
  return text ? `-- \n${text}` : "";
}

// The body of a draft opened with the account's signature: below the
// writer's text, above the quote of a reply or a forward.
export function signedBody(draft: ComposeDraft, signature: string): string {
  const block = signatureBlock(signature);
  if (!block) return draft.body;
  return draft.quote ? `\n\n${block}\n\n${draft.quote}` : `\n\n${block}`;
}

// The body after the sending account changed from one with the signature
// block `was` to one with `now`: the old block is replaced where it
// stands, or the new one put above the quote (at the end without one); a
// body whose old block was edited keeps it as typed and gets none.
export function resignedBody(body: string, was: string, now: string, quote: string): string {
  if (was === now) return body;
  if (was) {
    const at = body.indexOf(was);
    if (at < 0) return body;
    if (now) return body.slice(0, at) + now + body.slice(at + was.length);
    return body.slice(0, at).replace(/\n\n$/, "") + body.slice(at + was.length);
  }
  if (!now) return body;
  const at = quote ? body.indexOf(quote) : -1;
  if (at < 0) return `${body.trimEnd()}\n\n${now}`;
  return `${body.slice(0, at).trimEnd()}\n\n${now}\n\n${body.slice(at)}`;
}

// Where the writer's own text ends: at the first of the texts put below it
// (the signature, the quote) that the body still holds; -1 when none.
function ownEnd(body: string, below: string[]): number {
  let end = -1;
  for (const mark of below) {
    const at = mark ? body.indexOf(mark) : -1;
    if (at >= 0 && (end < 0 || at < end)) end = at;
  }
  return end;
}

// What the writer typed above the signature and the quote (the whole body
// when both were edited away).
export function ownText(body: string, below: string[]): string {
  const end = ownEnd(body, below);
  return (end >= 0 ? body.slice(0, end) : body).trim();
}

// A draft without the chat's visual blocks ("kelo-block" fences, one left
// open to the end included), which a mail cannot show: a model that writes
// one into a mail would otherwise put its JSON into the body.
function withoutBlocks(draft: string): string {
  return draft.replace(/```kelo-block[\s\S]*?(```|$)/g, "").replace(/\n{3,}/g, "\n\n");
}

// What the writer typed anywhere in the body: the body without the texts
// put in it (the signature, the quote), where it still holds them.
export function writtenText(body: string, below: string[]): string {
  let text = body;
  for (const mark of below) if (mark) text = text.replace(mark, "");
  return text.trim();
}

// The body with a draft of the assistant in place of the text above the
// signature and the quote; they stay whole below it. The chat's visual
// blocks are left out. A body whose signature and quote were edited past
// recognition stays below the draft with everything else it held: nothing
// typed is lost (the form can restore the body before the draft anyway).
export function bodyWithDraft(body: string, draft: string, below: string[]): string {
  let text = withoutBlocks(draft).trim();
  // A model that wrote the signature or the quote out again: its copy goes.
  const copied = ownEnd(text, below);
  if (copied >= 0) text = text.slice(0, copied).trimEnd();
  if (!below.some((mark) => mark)) return text;
  const at = ownEnd(body, below);
  return `${text}\n\n${at >= 0 ? body.slice(at) : body.trimStart()}`;
}

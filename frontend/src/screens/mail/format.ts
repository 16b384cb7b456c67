// Dates, addresses and the texts of replies and forwards.
import type { MailAddress, MailMessage } from "./api";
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

export function formatAddress(a: MailAddress): string {
  return a.name ? `${a.name} <${a.email}>` : a.email;
}

export function formatAddresses(list: MailAddress[]): string {
  return list.map(formatAddress).join(", ");
}

// "Nome <a@b.c>, d@e.f; \"Sobrenome, Nome\" <g@h.i>" -> addresses; entries
// without an "@" are left out.
export function parseAddresses(text: string): MailAddress[] {
  const out: MailAddress[] = [];
  let part = "";
  let quoted = false;
  let angled = false;
  const flush = () => {
    const p = part.trim();
    part = "";
    if (!p) return;
    const m = /^(.*)<([^<>]+)>\s*$/.exec(p);
    const email = (m ? m[2] : p).trim();
    if (!email.includes("@") || /\s/.test(email)) return;
    const name = m
      ? m[1]
          .trim()
          .replace(/^"(.*)"$/, "$1")
          .trim()
      : "";
    out.push({ name, email });
  };
  for (const ch of text) {
    if (ch === '"' && !angled) quoted = !quoted;
    else if (ch === "<" && !quoted) angled = true;
    else if (ch === ">" && !quoted) angled = false;
    if ((ch === "," || ch === ";") && !quoted && !angled) flush();
    else part += ch;
  }
  flush();
  return out;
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

// What the writer typed above the quote (the whole body when the quote was
// edited away).
export function ownText(body: string, quote: string): string {
  const at = quote ? body.indexOf(quote) : -1;
  return (at >= 0 ? body.slice(0, at) : body).trim();
}

// The body with a draft of the assistant in place of the text above the
// quote; the quote stays whole below it. A quote edited past recognition
// stays below the draft with everything else the body held: nothing typed
// is lost (the form can restore the body before the draft anyway).
export function bodyWithDraft(body: string, draft: string, quote: string): string {
  let text = draft.trim();
  if (!quote) return text;
  // A model that wrote the quote out again: its copy goes.
  const copied = text.indexOf(quote);
  if (copied >= 0) text = text.slice(0, copied).trimEnd();
  const at = body.indexOf(quote);
  return `${text}\n\n${at >= 0 ? body.slice(at) : body.trimStart()}`;
}

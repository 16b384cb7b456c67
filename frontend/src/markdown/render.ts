// An answer's text as display segments: each top-level Markdown element
// rendered to sanitised HTML, and the visual blocks of its "kelo-block"
// fences. A fence whose JSON does not read as a block stays as code text.
// While an answer streams, a block fence that is not closed yet shows as a
// pending block instead of half a JSON text; an answer that ended inside a
// fence (stopped, or cut by the model) shows the block when its JSON reads
// as one and else an "incomplete block" note, never the JSON text. A text
// that is the start of a longer one (`continues`) leaves such a fence out:
// it belongs to the rest.
//
// Consecutive text elements share one segment of about GROUP_CHARS
// characters of Markdown: one sanitising pass and one element of the page
// for a group, not for each paragraph. While an answer streams, only groups
// that are settled are joined: full, or ended by a block, with that end
// before the last two elements; the elements after them have a segment
// each, so the growing end redraws alone.
//
// AnswerRenderer keeps the work of earlier renders of a growing text: the
// elements before the last two are not read again, and a segment is made
// once and given again as the same object, so a view can skip the segments
// it has drawn. A render may be given a budget: it stops once it has made
// segments of that many characters (`complete` is then false) and the next
// render of the same text goes on from there, so that a long text is drawn
// over several frames. The text's last render (not streaming) reads it
// whole, so it always equals the rendering of the whole text at once.
import { Marked, type Token, type Tokens, type TokensList } from "marked";
import { boundaryAt } from "../app/textCut";
import { parseBlock } from "../blocks/parse";
import type { Block, KpiCardBlock } from "../blocks/types";
import { sanitizeHtml } from "./sanitize";

export type Segment =
  | { kind: "html"; html: string }
  | { kind: "block"; block: Block }
  | { kind: "kpis"; blocks: KpiCardBlock[] }
  | { kind: "pending" }
  | { kind: "incomplete" };

// JavaScriptCore runs marked's rule for setext headings (a line of text
// underlined by "=" or "-") slowly, in time that grows with the rest of the
// text, for every paragraph it is tried on: reading a 30 KB answer took a
// fifth of a second, and the streamed answer's last paragraph 2 ms a frame.
// The rule can only match when such an underline comes before the first
// blank line; without one it is skipped, with one marked's own rule decides
// (a tokenizer answering false hands over to the built-in one).
const SETEXT_UNDERLINE = /\n {0,3}(?:=+|-+) *(?:\n|$)/;

function maybeSetextHeading(src: string): boolean {
  const blank = src.search(/\n\s*\n/);
  return SETEXT_UNDERLINE.test(blank < 0 ? src : src.slice(0, blank + 1));
}

const marked = new Marked(
  { gfm: true, breaks: false, async: false },
  { tokenizer: { lheading: (src: string) => (maybeSetextHeading(src) ? false : undefined) } },
);

export function markdownToHtml(markdown: string): string {
  return sanitizeHtml(marked.parse(markdown) as string);
}

function isBlockFence(t: Token): t is Tokens.Code {
  return t.type === "code" && (t as Tokens.Code).lang?.trim() === "kelo-block";
}

function closed(t: Tokens.Code): boolean {
  return /\n[ \t]*(`{3,}|~{3,})[ \t]*$/.test(t.raw.replace(/\n+$/, ""));
}

type Links = TokensList["links"];

interface Lexed {
  tokens: Token[];
  links: Links;
  // Whether the elements' texts, end to end, are the text.
  covers: boolean;
}

// JavaScriptCore runs marked's reading of a text in time that grows with
// the square of its length (each element read costs a copy of the rest of
// the text): 5 s for an answer's first 100,000 characters, 200 ms for
// 12,500. The text is read in windows of LEX_WINDOW characters instead
// (never ending inside a surrogate pair): the elements of a window but its
// last two are kept (the last ones may go on in the text after it), and the
// next window starts where they end.
// The result is the elements of the whole text, as a streamed text's
// earlier elements are (see AnswerRenderer.lex). A text whose elements do
// not cover it is read whole: one with "\r" (marked reads it as a line
// break) or with a link definition (marked keeps it apart, as a link).
const LEX_WINDOW = 1_000;

export function lexInWindows(text: string): Lexed {
  const whole = (): Lexed => {
    const all = marked.lexer(text);
    return { tokens: [...all], links: all.links, covers: false };
  };
  if (text.includes("\r")) return whole();
  const tokens: Token[] = [];
  let links: Links = {};
  let offset = 0;
  let window = LEX_WINDOW;
  for (;;) {
    const end = boundaryAt(text, offset + window);
    const lexed = marked.lexer(text.slice(offset, end));
    // Reading on from a window's end needs its elements to cover it.
    if (lexed.reduce((n, t) => n + t.raw.length, 0) !== end - offset) return whole();
    if (Object.keys(lexed.links).length > 0) links = { ...links, ...lexed.links };
    if (end >= text.length) {
      for (const t of lexed) tokens.push(t);
      break;
    }
    const keep = lexed.length - 2;
    if (keep <= 0) {
      window *= 2;
      continue;
    }
    for (let i = 0; i < keep; i++) {
      tokens.push(lexed[i]);
      offset += lexed[i].raw.length;
    }
    window = LEX_WINDOW;
  }
  return { tokens, links, covers: true };
}

export const GROUP_CHARS = 8_000;

export class AnswerRenderer {
  private text = "";
  private tokens: Token[] = [];
  private links: Links = {};
  // Segments by the element's text and the links' names, and by the
  // element itself while the links stay the same (no text to compare).
  // The maps by text hold the elements of the last render only: the text's
  // last render finds each of its elements there, and the states that a
  // growing element went through while it streamed are let go.
  private html = new Map<string, Segment | null>();
  private byToken = new WeakMap<Token, { key: string; segment: Segment | null }>();
  private tokenLinks = "";
  private blocks = new Map<string, Block | null>();
  private blockSegments = new WeakMap<Block, Segment>();

  // Whether the last render was whole or stopped at its budget.
  complete = true;
  private lexedStreaming = false;
  private covers = false;

  private lex(text: string, streaming: boolean): void {
    // Read already: a render that goes on where the last one stopped, or a
    // streaming render of a text read whole.
    if (text === this.text && this.tokens.length > 0 && (streaming || !this.lexedStreaming)) return;
    this.lexedStreaming = streaming;
    const reuse = this.covers ? this.tokens.length - 2 : 0;
    let read: Lexed;
    if (streaming && reuse > 0 && text.startsWith(this.text) && !text.includes("\r")) {
      const kept = this.tokens.slice(0, reuse);
      const offset = kept.reduce((n, t) => n + t.raw.length, 0);
      const tail = lexInWindows(text.slice(offset));
      read = { tokens: kept.concat(tail.tokens), links: { ...this.links, ...tail.links }, covers: tail.covers };
    } else {
      read = lexInWindows(text);
    }
    this.tokens = read.tokens;
    this.links = read.links;
    // Reading on from a kept element needs the elements to cover the text.
    this.covers = read.covers;
    this.text = text;
  }

  // The element's HTML segment; null when it shows nothing. `shown` takes
  // it by its text, for the next render.
  private htmlOf(t: Token, linkKey: string, shown: Map<string, Segment | null>): Segment | null | undefined {
    let made = this.byToken.get(t);
    if (!made) {
      const key = linkKey + "\u0000" + t.raw;
      let segment = this.html.get(key);
      if (segment === undefined) {
        if (!this.spend(t.raw.length)) return undefined;
        segment = this.htmlSegment([t]);
      }
      made = { key, segment };
      this.byToken.set(t, made);
    }
    shown.set(made.key, made.segment);
    return made.segment;
  }

  // The segment of a full group of elements; undefined when the budget
  // left none for it.
  private groupOf(group: Token[], linkKey: string, shown: Map<string, Segment | null>): Segment | null | undefined {
    const key = linkKey + "\u0000" + group.map((t) => t.raw).join("\u0000");
    let segment = this.html.get(key);
    if (segment === undefined) {
      if (!this.spend(group.reduce((n, t) => n + t.raw.length, 0))) return undefined;
      segment = this.htmlSegment(group);
    }
    shown.set(key, segment);
    return segment;
  }

  private htmlSegment(tokens: Token[]): Segment | null {
    const list = Object.assign(tokens, { links: this.links }) as unknown as TokensList;
    const html = sanitizeHtml(marked.parser(list) as string);
    return html.trim() !== "" ? { kind: "html", html } : null;
  }

  // Budget of the render in progress: characters of Markdown it may still
  // make segments of. The first segment is always made.
  private left = Infinity;
  private made = 0;

  private spend(chars: number): boolean {
    if (this.made > 0 && this.left <= 0) return false;
    this.left -= chars;
    this.made++;
    return true;
  }

  private blockOf(t: Tokens.Code, shown: Map<string, Block | null>): Block | null {
    let b = this.blocks.get(t.text);
    if (b === undefined) b = parseBlock(t.text);
    shown.set(t.text, b);
    return b;
  }

  private blockSegment(block: Block): Segment {
    let segment = this.blockSegments.get(block);
    if (!segment) {
      segment = { kind: "block", block };
      this.blockSegments.set(block, segment);
    }
    return segment;
  }

  render(text: string, streaming = false, continues = false, budget = Infinity): Segment[] {
    this.lex(text, streaming);
    this.left = budget;
    this.made = 0;
    this.complete = true;
    const tokens = this.tokens;
    const linkKey = Object.keys(this.links).join("\u0001");
    if (linkKey !== this.tokenLinks) {
      this.byToken = new WeakMap();
      this.tokenLinks = linkKey;
    }
    const html = new Map<string, Segment | null>();
    const blocks = new Map<string, Block | null>();
    const out: Segment[] = [];
    const settled = tokens.length - 2;
    // The text elements since the last block, not yet given a segment.
    let group: Token[] = [];
    let groupChars = 0;
    // Gives the group its segments; false when the budget ran out. `end`
    // is the index of the element that ends the group (itself when full, a
    // block after it, or the text's end): a streamed group is joined once
    // that element is settled.
    const flush = (end: number): boolean => {
      const taken = group;
      group = [];
      groupChars = 0;
      if (taken.length === 0) return true;
      if (!streaming || end < settled) {
        const segment = this.groupOf(taken, linkKey, html);
        if (segment === undefined) return false;
        if (segment) out.push(segment);
        return true;
      }
      for (const t of taken) {
        const segment = this.htmlOf(t, linkKey, html);
        if (segment === undefined) return false;
        if (segment) out.push(segment);
      }
      return true;
    };
    const finish = (): Segment[] => {
      this.html = html;
      this.blocks = blocks;
      return out;
    };
    for (let i = 0; i < tokens.length; i++) {
      const t = tokens[i];
      if (t.type === "space") continue;
      if (isBlockFence(t)) {
        const open = i === tokens.length - 1 && !closed(t);
        if (open && continues) continue;
        if (open && streaming) {
          if (!flush(i)) return this.stopped(finish());
          out.push({ kind: "pending" });
          continue;
        }
        const block = this.blockOf(t, blocks);
        if (!block && open) {
          if (!flush(i)) return this.stopped(finish());
          out.push({ kind: "incomplete" });
          continue;
        }
        if (block) {
          if (!flush(i)) return this.stopped(finish());
          const last = out[out.length - 1];
          if (block.type === "kpi_card") {
            if (last && last.kind === "kpis") last.blocks.push(block);
            else out.push({ kind: "kpis", blocks: [block] });
          } else {
            out.push(this.blockSegment(block));
          }
          continue;
        }
      }
      group.push(t);
      groupChars += t.raw.length;
      if (groupChars >= GROUP_CHARS && !flush(i)) return this.stopped(finish());
    }
    if (!flush(tokens.length)) return this.stopped(finish());
    return finish();
  }

  // A render that stopped at its budget: the segments made so far stay
  // known (finish), and the next render goes on from there.
  private stopped(out: Segment[]): Segment[] {
    this.complete = false;
    return out;
  }
}

// One render of a whole text.
export function renderAnswer(text: string, streaming = false, continues = false): Segment[] {
  return new AnswerRenderer().render(text, streaming, continues);
}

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
// AnswerRenderer keeps the work of earlier renders of a growing text: the
// elements before the last two are not read again, and an element's segment
// is made once and given again as the same object, so a view can skip the
// segments it has drawn. The text's last render (not streaming) reads it
// whole, so it always equals the rendering of the whole text at once.
import { Marked, type Token, type Tokens, type TokensList } from "marked";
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

  private lex(text: string, streaming: boolean): void {
    const reuse = this.tokens.length - 2;
    if (streaming && reuse > 0 && text.startsWith(this.text) && !text.includes("\r")) {
      const kept = this.tokens.slice(0, reuse);
      const offset = kept.reduce((n, t) => n + t.raw.length, 0);
      const tail = marked.lexer(text.slice(offset));
      this.tokens = kept.concat(tail);
      this.links = { ...this.links, ...tail.links };
    } else {
      const all = marked.lexer(text);
      this.tokens = [...all];
      this.links = all.links;
    }
    // Reading on from a kept element needs the elements to cover the text.
    if (this.tokens.reduce((n, t) => n + t.raw.length, 0) !== text.length) this.tokens = [];
    this.text = text;
  }

  // The element's HTML segment; null when it shows nothing. `shown` takes
  // it by its text, for the next render.
  private htmlOf(t: Token, linkKey: string, shown: Map<string, Segment | null>): Segment | null {
    let made = this.byToken.get(t);
    if (!made) {
      const key = linkKey + "\u0000" + t.raw;
      let segment = this.html.get(key);
      if (segment === undefined) {
        const list = Object.assign([t], { links: this.links }) as unknown as TokensList;
        const html = sanitizeHtml(marked.parser(list) as string);
        segment = html.trim() !== "" ? { kind: "html", html } : null;
      }
      made = { key, segment };
      this.byToken.set(t, made);
    }
    shown.set(made.key, made.segment);
    return made.segment;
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

  render(text: string, streaming = false, continues = false): Segment[] {
    this.lex(text, streaming);
    const tokens = this.tokens.length > 0 ? this.tokens : [...marked.lexer(text)];
    const linkKey = Object.keys(this.links).join("\u0001");
    if (linkKey !== this.tokenLinks) {
      this.byToken = new WeakMap();
      this.tokenLinks = linkKey;
    }
    const html = new Map<string, Segment | null>();
    const blocks = new Map<string, Block | null>();
    const out: Segment[] = [];
    tokens.forEach((t, i) => {
      if (t.type === "space") return;
      if (isBlockFence(t)) {
        const open = i === tokens.length - 1 && !closed(t);
        if (open && continues) return;
        if (open && streaming) {
          out.push({ kind: "pending" });
          return;
        }
        const block = this.blockOf(t, blocks);
        if (!block && open) {
          out.push({ kind: "incomplete" });
          return;
        }
        if (block) {
          const last = out[out.length - 1];
          if (block.type === "kpi_card") {
            if (last && last.kind === "kpis") last.blocks.push(block);
            else out.push({ kind: "kpis", blocks: [block] });
          } else {
            out.push(this.blockSegment(block));
          }
          return;
        }
      }
      const segment = this.htmlOf(t, linkKey, html);
      if (segment) out.push(segment);
    });
    this.html = html;
    this.blocks = blocks;
    return out;
  }
}

// One render of a whole text.
export function renderAnswer(text: string, streaming = false, continues = false): Segment[] {
  return new AnswerRenderer().render(text, streaming, continues);
}

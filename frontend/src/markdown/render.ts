// An answer's text as display segments: Markdown rendered to sanitised
// HTML, and the visual blocks of its "kelo-block" fences. A fence whose JSON
// does not read as a block stays as code text. While an answer streams, a
// block fence that is not closed yet shows as a pending block instead of
// half a JSON text.
import { Marked, type Token, type Tokens } from "marked";
import { parseBlock } from "../blocks/parse";
import type { Block, KpiCardBlock } from "../blocks/types";
import { sanitizeHtml } from "./sanitize";

export type Segment =
  | { kind: "html"; html: string }
  | { kind: "block"; block: Block }
  | { kind: "kpis"; blocks: KpiCardBlock[] }
  | { kind: "pending" };

const marked = new Marked({ gfm: true, breaks: false, async: false });

export function markdownToHtml(markdown: string): string {
  return sanitizeHtml(marked.parse(markdown) as string);
}

function isBlockFence(t: Token): t is Tokens.Code {
  return t.type === "code" && (t as Tokens.Code).lang?.trim() === "kelo-block";
}

function closed(t: Tokens.Code): boolean {
  return /\n[ \t]*(`{3,}|~{3,})[ \t]*$/.test(t.raw.replace(/\n+$/, ""));
}

export function renderAnswer(text: string, streaming = false): Segment[] {
  const tokens = marked.lexer(text);
  const links = tokens.links;
  const out: Segment[] = [];
  let pending: Token[] = [];
  const flush = () => {
    if (pending.length === 0) return;
    const list = Object.assign(pending, { links }) as unknown as Parameters<typeof marked.parser>[0];
    const html = sanitizeHtml(marked.parser(list) as string);
    if (html.trim() !== "") out.push({ kind: "html", html });
    pending = [];
  };
  tokens.forEach((t, i) => {
    if (t.type === "space") {
      pending.push(t);
      return;
    }
    if (isBlockFence(t)) {
      if (streaming && i === tokens.length - 1 && !closed(t)) {
        flush();
        out.push({ kind: "pending" });
        return;
      }
      const block = parseBlock(t.text);
      if (block) {
        flush();
        const last = out[out.length - 1];
        if (block.type === "kpi_card") {
          if (last && last.kind === "kpis") last.blocks.push(block);
          else out.push({ kind: "kpis", blocks: [block] });
        } else {
          out.push({ kind: "block", block });
        }
        return;
      }
    }
    pending.push(t);
  });
  flush();
  return out;
}

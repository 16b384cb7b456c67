// An answer's text on screen: sanitised Markdown with its visual blocks.
//
// What is drawn is bounded whatever the answer's size: its first
// SHOWN_CHARS characters, then more a part at a time on request, with a
// note of how much is shown and a button that copies the whole text. A
// streamed answer past the bound is not drawn again while it grows, only
// its note; the text itself stays whole in the conversation. A frame draws
// at most FRAME_CHARS characters of new Markdown: a long text that comes at
// once (a large piece of a stream, a stored answer, "Mostrar mais") is drawn
// over the next frames, and the window keeps answering meanwhile.
import { memo } from "preact/compat";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { BlockView, KpiCard } from "../../blocks/BlockView";
import { formatNumber } from "../../blocks/format";
import { blockTexts } from "../../blocks/texts";
import { AnswerRenderer, type Segment } from "../../markdown/render";
import { headOf } from "../../app/textCut";
import { copyText } from "./clipboard";
import { chatTexts as T } from "./texts";

export const SHOWN_CHARS = 100_000;
export const MORE_CHARS = 100_000;
export const FRAME_CHARS = 16_000;

// A fence's opening line: up to three blanks, three or more backticks or
// tildes, and its info text (a backtick fence's has no backtick).
const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})(.*)$/;

// Where the line that starts at `at` ends (before its "\n").
function lineEnd(text: string, at: number): number {
  const nl = text.indexOf("\n", at);
  return nl < 0 ? text.length : nl;
}

// The line from `at` to `end`, without the "\r" of a CR LF.
function lineText(text: string, at: number, end: number): string {
  return text.slice(at, end > at && text.charCodeAt(end - 1) === 13 ? end - 1 : end);
}

// When `cut` falls inside a "kelo-block" fence, where that fence ends: after
// its closing line, or at the end of the text when it has none. Else null.
function blockFenceEnd(text: string, cut: number): number | null {
  let fence: { mark: string; block: boolean } | null = null;
  for (let at = 0; at < text.length;) {
    const end = lineEnd(text, at);
    const next = Math.min(text.length, end + 1);
    if (!fence && at >= cut) return null;
    const line = lineText(text, at, end);
    if (fence) {
      const closing = line.trimEnd();
      if (/^ {0,3}(`{3,}|~{3,})$/.test(closing) && closing.trimStart().startsWith(fence.mark)) {
        if (fence.block && next > cut) return next;
        fence = null;
      }
    } else {
      const open = FENCE_OPEN.exec(line);
      if (open && !(open[1][0] === "`" && open[2].includes("`")))
        fence = { mark: open[1], block: open[2].trim() === "kelo-block" };
    }
    at = next;
  }
  return fence && fence.block ? text.length : null;
}

// The start of `text` drawn within `limit` characters: cut at the last
// paragraph break, else line break, in the limit's last fifth, else at the
// limit itself (never inside a surrogate pair). A visual block whose fence
// opens within the limit is drawn whole, with its own row paging, however
// large: the part then goes on to the end of its fence.
export function shownPart(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const head = headOf(text, limit);
  const open = blockFenceEnd(text, head.length);
  if (open !== null) return text.slice(0, open);
  const floor = Math.floor(limit * 0.8);
  let cut = head.length;
  for (const mark of ["\n\n", "\n"]) {
    const at = head.lastIndexOf(mark);
    if (at >= floor) {
      cut = at + mark.length;
      break;
    }
  }
  return text.slice(0, blockFenceEnd(text, cut) ?? cut);
}

// The renderer gives an unchanged element's segment again as the same
// object, and an unchanged block as the same block; a row of KPI cards and
// the pending block are made anew at each render and compared by what they
// hold. A streamed answer redraws only its growing end.
function sameSegment(a: Segment, b: Segment): boolean {
  if (a === b || (a.kind === "pending" && b.kind === "pending")) return true;
  return (
    a.kind === "kpis" &&
    b.kind === "kpis" &&
    a.blocks.length === b.blocks.length &&
    a.blocks.every((block, i) => block === b.blocks[i])
  );
}

type SegmentProps = { segment: Segment; onAction?: (text: string) => void };

const SegmentView = memo(
  function SegmentView({ segment, onAction }: SegmentProps) {
    switch (segment.kind) {
      case "html":
        // Sanitised by renderAnswer (markdown/sanitize).
        return <div class="md" dangerouslySetInnerHTML={{ __html: segment.html }} />;
      case "kpis":
        return (
          <div class="kpi-row">
            {segment.blocks.map((b) => (
              <KpiCard block={b} />
            ))}
          </div>
        );
      case "block":
        return <BlockView block={segment.block} onAction={onAction} />;
      case "pending":
        return <p class="muted block-pending">{blockTexts.pending}</p>;
      case "incomplete":
        return <p class="muted block-incomplete">{blockTexts.incomplete}</p>;
    }
  },
  (a: SegmentProps, b: SegmentProps) => a.onAction === b.onAction && sameSegment(a.segment, b.segment),
);

// shownPart, kept while a streamed text only grows past the limit: the
// session appends to a streaming answer, so its start stays the same, and
// the growing text is not read again for it at every frame.
function useShownPart(text: string, limit: number, streaming: boolean): string {
  const last = useRef<{ limit: number; length: number; shown: string } | null>(null);
  const kept = last.current;
  if (streaming && kept && kept.limit === limit && kept.shown.length < kept.length && text.length >= kept.length)
    return kept.shown;
  const shown = shownPart(text, limit);
  last.current = { limit, length: text.length, shown };
  return shown;
}

function MoreText({ shown, text, onMore }: { shown: number; text: string; onMore: () => void }) {
  const [copy, setCopy] = useState<"idle" | "done" | "failed">("idle");
  return (
    <div class="answer-more" role="note">
      <span class="muted">{T.textShown(formatNumber(shown), formatNumber(text.length))}</span>
      <button type="button" class="answer-more-show" onClick={onMore}>
        {T.showMoreText(formatNumber(Math.min(MORE_CHARS, text.length - shown)))}
      </button>
      <button
        type="button"
        class="answer-more-copy"
        onClick={() =>
          copyText(text).then(
            () => setCopy("done"),
            () => setCopy("failed"),
          )
        }
      >
        {copy === "done" ? T.copied : copy === "failed" ? T.copyFailed : T.copyWhole}
      </button>
    </div>
  );
}

export const Answer = memo(function Answer(props: {
  text: string;
  streaming?: boolean;
  onAction?: (text: string) => void;
}) {
  const renderer = useRef<AnswerRenderer | null>(null);
  if (!renderer.current) renderer.current = new AnswerRenderer();
  const r = renderer.current;
  const [limit, setLimit] = useState(SHOWN_CHARS);
  const shown = useShownPart(props.text, limit, !!props.streaming);
  const cut = shown.length < props.text.length;
  // A cut text is read whole: its end is not the end of the stream.
  const streaming = !cut && !!props.streaming;
  // Each pass draws on where the last one stopped, one pass a frame.
  const [pass, setPass] = useState(0);
  const { segments, complete } = useMemo(
    () => ({ segments: r.render(shown, streaming, cut, FRAME_CHARS), complete: r.complete }),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- pass asks for the next part
    [r, shown, streaming, cut, pass],
  );
  useEffect(() => {
    if (complete) return;
    const frame = requestAnimationFrame(() => setPass((n) => n + 1));
    return () => cancelAnimationFrame(frame);
  }, [segments, complete]);
  return (
    <div class="answer">
      {segments.map((s) => (
        <SegmentView segment={s} onAction={props.onAction} />
      ))}
      {cut ? (
        <MoreText
          shown={shown.length}
          text={props.text}
          onMore={() => setLimit((n) => Math.max(n, shown.length) + MORE_CHARS)}
        />
      ) : null}
    </div>
  );
});

// An answer's text on screen: sanitised Markdown with its visual blocks.
import { memo } from "preact/compat";
import { useMemo, useRef } from "preact/hooks";
import { BlockView, KpiCard } from "../blocks/BlockView";
import { blockTexts } from "../blocks/texts";
import { AnswerRenderer, type Segment } from "../markdown/render";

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
    }
  },
  (a: SegmentProps, b: SegmentProps) => a.onAction === b.onAction && sameSegment(a.segment, b.segment),
);

export const Answer = memo(function Answer(props: {
  text: string;
  streaming?: boolean;
  onAction?: (text: string) => void;
}) {
  const renderer = useRef<AnswerRenderer | null>(null);
  if (!renderer.current) renderer.current = new AnswerRenderer();
  const r = renderer.current;
  const segments = useMemo(() => r.render(props.text, !!props.streaming), [r, props.text, props.streaming]);
  return (
    <div class="answer">
      {segments.map((s) => (
        <SegmentView segment={s} onAction={props.onAction} />
      ))}
    </div>
  );
});

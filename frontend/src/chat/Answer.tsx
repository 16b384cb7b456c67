// An answer's text on screen: sanitised Markdown with its visual blocks.
import { memo } from "preact/compat";
import { useMemo, useRef } from "preact/hooks";
import { BlockView, KpiCard } from "../blocks/BlockView";
import { blockTexts } from "../blocks/texts";
import { AnswerRenderer, type Segment } from "../markdown/render";

// The renderer gives an unchanged element's segment again as the same
// object: a streamed answer redraws only its growing end.
const SegmentView = memo(function SegmentView({
  segment,
  onAction,
}: {
  segment: Segment;
  onAction?: (text: string) => void;
}) {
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
});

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

// Draws one visual block. Every text of a block is set as text, never as
// HTML. Charts are drawn by ECharts, loaded on first use.
import { useEffect, useRef, useState } from "preact/hooks";
import { chartOption } from "./chartOptions";
import { loadChartDrawer } from "./charts";
import { formatCell, formatDate, formatNumber } from "./format";
import { blockTexts as T } from "./texts";
import type {
  ActionCardBlock,
  Block,
  ChartBlock,
  ComparisonTableBlock,
  DataTableBlock,
  KpiCardBlock,
  ProgressBarBlock,
  StatusListBlock,
  TimelineBlock,
} from "./types";
import { isChart } from "./types";

function Title({ text }: { text?: string }) {
  return text ? <h4 class="block-title">{text}</h4> : null;
}

function prefersDark(): boolean {
  return typeof window !== "undefined" && !!window.matchMedia?.("(prefers-color-scheme: dark)").matches;
}

function Chart({ block }: { block: ChartBlock }) {
  const ref = useRef<HTMLDivElement>(null);
  const [state, setState] = useState<{ error?: string; drawn: boolean }>({ drawn: false });
  useEffect(() => {
    let release: (() => void) | null = null;
    let alive = true;
    loadChartDrawer().then(
      (draw) => {
        if (!alive || !ref.current) return;
        try {
          release = draw(ref.current, chartOption(block, prefersDark()));
          setState({ drawn: true });
        } catch (e) {
          setState({ drawn: false, error: String(e instanceof Error ? e.message : e) });
        }
      },
      (e) => alive && setState({ drawn: false, error: String(e instanceof Error ? e.message : e) }),
    );
    return () => {
      alive = false;
      release?.();
    };
  }, [block]);
  return (
    <figure class="block chart" data-block={block.type}>
      <Title text={block.title} />
      <div class="chart-canvas" ref={ref} />
      {state.error ? (
        <p class="error">{T.chartFailed + state.error}</p>
      ) : state.drawn ? null : (
        <p class="muted chart-wait">{T.chartLoading}</p>
      )}
    </figure>
  );
}

export function KpiCard({ block }: { block: KpiCardBlock }) {
  return (
    <div class="block kpi" data-block="kpi_card" data-trend={block.trend}>
      <div class="kpi-title">{block.title}</div>
      <div class="kpi-value">{block.value}</div>
      {block.delta ? (
        <div class="kpi-delta" title={T.trend[block.trend]}>
          <span aria-hidden="true">{block.trend === "up" ? "▲ " : block.trend === "down" ? "▼ " : "● "}</span>
          {block.delta}
        </div>
      ) : null}
    </div>
  );
}

// A table's first rows are drawn at once; the rest, a page at a time on
// request, so that an answer with a huge table draws its first screen within
// a frame instead of putting every row in the DOM.
const FIRST_ROWS = 100;
const MORE_ROWS = 500;

function useShownRows(total: number): [number, () => void] {
  const [limit, setLimit] = useState(FIRST_ROWS);
  return [Math.min(limit, total), () => setLimit((n) => n + MORE_ROWS)];
}

function MoreRows({ shown, total, onMore }: { shown: number; total: number; onMore: () => void }) {
  if (shown >= total) return null;
  return (
    <div class="table-more">
      <span class="muted">{T.rowsShown(formatNumber(shown), formatNumber(total))}</span>
      <button type="button" onClick={onMore}>
        {T.showMoreRows(formatNumber(Math.min(MORE_ROWS, total - shown)))}
      </button>
    </div>
  );
}

function DataTable({ block }: { block: DataTableBlock }) {
  const [shown, more] = useShownRows(block.rows.length);
  return (
    <div class="block table" data-block="data_table">
      <Title text={block.title} />
      <div class="table-scroll">
        <table>
          <thead>
            <tr>
              {block.columns.map((c) => (
                <th class={c.type === "number" || c.type === "currency" ? "num" : undefined}>{c.label}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {block.rows.slice(0, shown).map((r) => (
              <tr>
                {block.columns.map((c) => (
                  <td class={c.type === "number" || c.type === "currency" ? "num" : undefined}>
                    {formatCell(r[c.key], c.type)}
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <MoreRows shown={shown} total={block.rows.length} onMore={more} />
    </div>
  );
}

function ComparisonTable({ block }: { block: ComparisonTableBlock }) {
  const [shown, more] = useShownRows(block.rows.length);
  // A loop, not a spread: a spread of a huge table's rows exceeds the
  // engine's argument limit.
  const width = block.rows.reduce((w, r) => Math.max(w, r.values.length), 0);
  // The header may or may not name the label column.
  const header = block.columns.length > width ? block.columns : ["", ...block.columns];
  return (
    <div class="block table" data-block="comparison_table">
      <Title text={block.title} />
      <div class="table-scroll">
        <table>
          <thead>
            <tr>
              {header.map((c) => (
                <th>{c}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {block.rows.slice(0, shown).map((r) => (
              <tr>
                <th scope="row">{r.label}</th>
                {r.values.map((v) => (
                  <td class={typeof v === "number" ? "num" : undefined}>
                    {typeof v === "number" ? formatNumber(v) : v}
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <MoreRows shown={shown} total={block.rows.length} onMore={more} />
    </div>
  );
}

function ProgressBar({ block }: { block: ProgressBarBlock }) {
  const share = block.max > 0 ? Math.min(1, Math.max(0, block.value / block.max)) : 0;
  const percent = Math.round(share * 100);
  return (
    <div class="block progress" data-block="progress_bar">
      <Title text={block.title} />
      <div
        class="progress-track"
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={block.max}
        aria-valuenow={block.value}
        aria-label={block.title}
      >
        <div class="progress-fill" style={{ width: `${percent}%` }} />
      </div>
      <div class="progress-label">
        {block.label ?? `${formatNumber(block.value)} / ${formatNumber(block.max)} (${percent}%)`}
      </div>
    </div>
  );
}

function StatusList({ block }: { block: StatusListBlock }) {
  return (
    <div class="block status-list" data-block="status_list">
      <Title text={block.title} />
      <ul>
        {block.items.map((i) => (
          <li data-status={i.status}>
            <span class="dot" aria-hidden="true" />
            <span class="status-label">{i.label}</span>
            <span class="visually-hidden">{T.level[i.status]}</span>
            {i.value ? <span class="status-value">{i.value}</span> : null}
          </li>
        ))}
      </ul>
    </div>
  );
}

function Timeline({ block }: { block: TimelineBlock }) {
  return (
    <div class="block timeline" data-block="timeline">
      <Title text={block.title} />
      <ol>
        {block.events.map((e) => (
          <li>
            <time dateTime={e.date}>{formatDate(e.date)}</time>
            <div class="timeline-label">{e.label}</div>
            {e.description ? <div class="timeline-desc">{e.description}</div> : null}
          </li>
        ))}
      </ol>
    </div>
  );
}

function ActionCard({ block, onAction }: { block: ActionCardBlock; onAction?: (text: string) => void }) {
  return (
    <div class="block action" data-block="action_card" data-severity={block.severity}>
      <div class="action-head">
        <span class="action-severity">{T.severity[block.severity]}</span>
        <h4 class="block-title">{block.title}</h4>
      </div>
      <p>{block.description}</p>
      <button type="button" class="primary" disabled={!onAction} onClick={() => onAction?.(block.action_label)}>
        {block.action_label}
      </button>
    </div>
  );
}

export function BlockView({ block, onAction }: { block: Block; onAction?: (text: string) => void }) {
  if (isChart(block)) return <Chart block={block} />;
  switch (block.type) {
    case "kpi_card":
      return <KpiCard block={block} />;
    case "data_table":
      return <DataTable block={block} />;
    case "comparison_table":
      return <ComparisonTable block={block} />;
    case "progress_bar":
      return <ProgressBar block={block} />;
    case "status_list":
      return <StatusList block={block} />;
    case "timeline":
      return <Timeline block={block} />;
    case "action_card":
      return <ActionCard block={block} onAction={onAction} />;
  }
  return null;
}

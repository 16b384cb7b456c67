// The visual blocks that an answer may carry in "kelo-block" fences: one
// JSON object per fence, its `type` one of the thirteen below.

export type Level = "ok" | "warn" | "critical";

export interface Series {
  name: string;
  values: number[];
}

export interface BarChartBlock {
  type: "bar_chart";
  title?: string;
  data: { labels: string[]; series: Series[] };
  config: { orientation: "vertical" | "horizontal"; stacked: boolean };
}
export interface LineChartBlock {
  type: "line_chart";
  title?: string;
  data: { labels: string[]; series: Series[] };
  config: { smooth: boolean };
}
export interface PieChartBlock {
  type: "pie_chart";
  title?: string;
  data: { items: { name: string; value: number }[] };
}
export interface KpiCardBlock {
  type: "kpi_card";
  title: string;
  value: string;
  delta?: string;
  trend: "up" | "down" | "neutral";
}
export interface DataTableColumn {
  key: string;
  label: string;
  type: "text" | "number" | "currency" | "date";
}
export interface DataTableBlock {
  type: "data_table";
  title?: string;
  columns: DataTableColumn[];
  rows: Record<string, unknown>[];
}
export interface ProgressBarBlock {
  type: "progress_bar";
  title?: string;
  value: number;
  max: number;
  label?: string;
}
export interface GaugeBlock {
  type: "gauge";
  title?: string;
  value: number;
  min: number;
  max: number;
  thresholds: { at: number; color: Level }[];
}
export interface StatusListBlock {
  type: "status_list";
  title?: string;
  items: { label: string; status: Level; value?: string }[];
}
export interface TimelineBlock {
  type: "timeline";
  title?: string;
  events: { date: string; label: string; description?: string }[];
}
export interface FunnelBlock {
  type: "funnel";
  title?: string;
  stages: { name: string; value: number }[];
}
export interface HeatmapBlock {
  type: "heatmap";
  title?: string;
  x_labels: string[];
  y_labels: string[];
  data: number[][];
}
export interface ComparisonTableBlock {
  type: "comparison_table";
  title?: string;
  columns: string[];
  rows: { label: string; values: (string | number)[] }[];
}
export interface ActionCardBlock {
  type: "action_card";
  title: string;
  description: string;
  action_label: string;
  severity: "info" | "warn" | "critical";
}

export type Block =
  | BarChartBlock
  | LineChartBlock
  | PieChartBlock
  | KpiCardBlock
  | DataTableBlock
  | ProgressBarBlock
  | GaugeBlock
  | StatusListBlock
  | TimelineBlock
  | FunnelBlock
  | HeatmapBlock
  | ComparisonTableBlock
  | ActionCardBlock;

export type ChartBlock = BarChartBlock | LineChartBlock | PieChartBlock | GaugeBlock | FunnelBlock | HeatmapBlock;

export const CHART_TYPES: ReadonlySet<string> = new Set([
  "bar_chart",
  "line_chart",
  "pie_chart",
  "gauge",
  "funnel",
  "heatmap",
]);

export function isChart(b: Block): b is ChartBlock {
  return CHART_TYPES.has(b.type);
}

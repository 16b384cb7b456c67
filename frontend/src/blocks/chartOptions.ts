// ECharts options for the chart blocks. Pure data: ECharts itself is loaded
// only when a chart is drawn (see charts.ts). Tooltips are drawn on the
// canvas (richText), so no text of a block becomes HTML.
import { formatNumber } from "./format";
import type { ChartBlock, GaugeBlock, Level } from "./types";

export const LEVEL_COLORS: Record<Level, string> = { ok: "#2e9d5b", warn: "#d99a1e", critical: "#d64541" };
const PALETTE = ["#17706b", "#3b82c4", "#d99a1e", "#8e5cc4", "#d64541", "#2e9d5b", "#c45c8e", "#5b7271"];

export type ChartOption = Record<string, unknown>;

function gaugeColors(b: GaugeBlock): [number, string][] {
  const span = b.max - b.min || 1;
  const at = (v: number) => Math.min(1, Math.max(0, (v - b.min) / span));
  const sorted = [...b.thresholds].sort((x, y) => x.at - y.at);
  if (sorted.length === 0) return [[1, PALETTE[0]]];
  // Each threshold's colour holds from its value up to the next threshold;
  // below the first one the first colour holds.
  const stops: [number, string][] = [];
  for (let i = 0; i < sorted.length; i++) {
    const end = i + 1 < sorted.length ? at(sorted[i + 1].at) : 1;
    stops.push([end, LEVEL_COLORS[sorted[i].color]]);
  }
  return stops;
}

export function chartOption(b: ChartBlock, dark = false): ChartOption {
  const text = dark ? "#e6efee" : "#14302f";
  const base: ChartOption = {
    color: PALETTE,
    animation: false,
    textStyle: { color: text, fontFamily: "system-ui, sans-serif" },
    tooltip: {
      renderMode: "richText",
      trigger: b.type === "bar_chart" || b.type === "line_chart" ? "axis" : "item",
      valueFormatter: (v: unknown) => (typeof v === "number" ? formatNumber(v) : String(v)),
    },
  };
  // Numbers on the value axes in the Brazilian form (1.200,5).
  const valueAxis = { type: "value", axisLabel: { formatter: (v: number) => formatNumber(v) } };
  switch (b.type) {
    case "bar_chart": {
      const horizontal = b.config.orientation === "horizontal";
      const category = { type: "category", data: b.data.labels };
      const value = valueAxis;
      return {
        ...base,
        legend: b.data.series.length > 1 ? { bottom: 0, textStyle: { color: text } } : undefined,
        grid: { left: 8, right: 16, top: 16, bottom: b.data.series.length > 1 ? 32 : 8, containLabel: true },
        xAxis: horizontal ? value : category,
        yAxis: horizontal ? category : value,
        series: b.data.series.map((s) => ({
          type: "bar",
          name: s.name,
          data: s.values,
          stack: b.config.stacked ? "total" : undefined,
        })),
      };
    }
    case "line_chart":
      return {
        ...base,
        legend: b.data.series.length > 1 ? { bottom: 0, textStyle: { color: text } } : undefined,
        grid: { left: 8, right: 16, top: 16, bottom: b.data.series.length > 1 ? 32 : 8, containLabel: true },
        xAxis: { type: "category", data: b.data.labels, boundaryGap: false },
        yAxis: valueAxis,
        series: b.data.series.map((s) => ({ type: "line", name: s.name, data: s.values, smooth: b.config.smooth })),
      };
    case "pie_chart":
      return {
        ...base,
        legend: { bottom: 0, textStyle: { color: text } },
        series: [
          {
            type: "pie",
            radius: ["35%", "65%"],
            top: 0,
            bottom: 32,
            label: { color: text },
            data: b.data.items.map((i) => ({ name: i.name, value: i.value })),
          },
        ],
      };
    case "gauge":
      return {
        ...base,
        series: [
          {
            type: "gauge",
            min: b.min,
            max: b.max,
            data: [{ value: b.value }],
            axisLine: { lineStyle: { width: 14, color: gaugeColors(b) } },
            axisLabel: { color: text, formatter: (v: number) => formatNumber(v) },
            detail: { color: text, fontSize: 20, valueAnimation: false, formatter: (v: number) => formatNumber(v) },
          },
        ],
      };
    case "funnel":
      return {
        ...base,
        series: [
          {
            type: "funnel",
            sort: "descending",
            // The labels beside the slices, where a narrow slice cannot hold them.
            left: "4%",
            width: "56%",
            label: {
              show: true,
              position: "right",
              color: text,
              formatter: (p: { name: string; value: number }) => `${p.name}: ${formatNumber(p.value)}`,
            },
            labelLine: { show: true },
            data: b.stages.map((s) => ({ name: s.name, value: s.value })),
          },
        ],
      };
    case "heatmap": {
      const cells: [number, number, number][] = [];
      let min = Infinity;
      let max = -Infinity;
      b.data.forEach((row, y) =>
        row.forEach((v, x) => {
          cells.push([x, y, v]);
          min = Math.min(min, v);
          max = Math.max(max, v);
        }),
      );
      if (cells.length === 0) min = max = 0;
      return {
        ...base,
        grid: { left: 8, right: 16, top: 16, bottom: 48, containLabel: true },
        xAxis: { type: "category", data: b.x_labels, splitArea: { show: true } },
        yAxis: { type: "category", data: b.y_labels, splitArea: { show: true } },
        visualMap: {
          min,
          max,
          calculable: true,
          orient: "horizontal",
          left: "center",
          bottom: 0,
          textStyle: { color: text },
          inRange: { color: ["#e8f3f2", "#17706b"] },
        },
        series: [{ type: "heatmap", data: cells, label: { show: true } }],
      };
    }
  }
}

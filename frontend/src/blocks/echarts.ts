// The part of ECharts that the chart blocks use. This module is its own
// chunk: the page loads it when the first chart is drawn.
import { BarChart, FunnelChart, GaugeChart, HeatmapChart, LineChart, PieChart } from "echarts/charts";
import { GridComponent, LegendComponent, TooltipComponent, VisualMapComponent } from "echarts/components";
import * as echarts from "echarts/core";
import { CanvasRenderer } from "echarts/renderers";
import { whenResized } from "./resized";

echarts.use([
  BarChart,
  LineChart,
  PieChart,
  GaugeChart,
  FunnelChart,
  HeatmapChart,
  GridComponent,
  LegendComponent,
  TooltipComponent,
  VisualMapComponent,
  CanvasRenderer,
]);

// Draws the option into the element; the returned function releases it.
export function draw(el: HTMLElement, option: Record<string, unknown>): () => void {
  const chart = echarts.init(el, undefined, { renderer: "canvas" });
  chart.setOption(option);
  const stop = whenResized(el, () => chart.resize());
  return () => {
    stop();
    chart.dispose();
  };
}

import "./dom";
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { render } from "preact";
import { act } from "preact/test-utils";
import { BlockView } from "../src/blocks/BlockView";
import * as echarts from "echarts";
import { chartOption } from "../src/blocks/chartOptions";
import { setChartDrawer } from "../src/blocks/charts";
import { parseBlock } from "../src/blocks/parse";
import { whenResized } from "../src/blocks/resized";
import type { Block, ChartBlock } from "../src/blocks/types";
import { settle } from "./dom";

// One well-formed block of each type, and the texts its rendering shows.
const VALID: [string, object, string[]][] = [
  [
    "bar_chart",
    {
      title: "Receita",
      data: { labels: ["Jan", "Fev"], series: [{ name: "2026", values: [10, 12.5] }] },
      config: { orientation: "horizontal", stacked: true },
    },
    ["Receita"],
  ],
  [
    "line_chart",
    { title: "Pedidos", data: { labels: ["S1"], series: [{ name: "A", values: [3] }] }, config: { smooth: true } },
    ["Pedidos"],
  ],
  ["pie_chart", { title: "Mix", data: { items: [{ name: "Peças", value: 40 }] } }, ["Mix"]],
  ["kpi_card", { title: "Vendas", value: "R$ 1,2 mi", delta: "+12%", trend: "up" }, ["Vendas", "R$ 1,2 mi", "+12%"]],
  [
    "data_table",
    {
      title: "Pedidos",
      columns: [
        { key: "n", label: "Número", type: "text" },
        { key: "v", label: "Valor", type: "currency" },
        { key: "d", label: "Data", type: "date" },
      ],
      rows: [{ n: "P-1", v: 1234.5, d: "2026-03-04" }],
    },
    ["Número", "Valor", "P-1", "R$\u00a01.234,50", "04/03/2026"],
  ],
  ["progress_bar", { title: "Meta", value: 65, max: 100, label: "65% da meta" }, ["Meta", "65% da meta"]],
  [
    "gauge",
    {
      title: "Ocupação",
      value: 72,
      min: 0,
      max: 100,
      thresholds: [
        { at: 0, color: "ok" },
        { at: 80, color: "critical" },
      ],
    },
    ["Ocupação"],
  ],
  [
    "status_list",
    { title: "Serviços", items: [{ label: "Estoque", status: "warn", value: "3 itens" }] },
    ["Serviços", "Estoque", "3 itens", "atenção"],
  ],
  [
    "timeline",
    { title: "Histórico", events: [{ date: "2026-01-15", label: "Pedido criado", description: "por Ana" }] },
    ["Histórico", "15/01/2026", "Pedido criado", "por Ana"],
  ],
  [
    "funnel",
    {
      title: "Conversão",
      stages: [
        { name: "Visitas", value: 100 },
        { name: "Compras", value: 9 },
      ],
    },
    ["Conversão"],
  ],
  [
    "heatmap",
    { title: "Vendas por hora", x_labels: ["8h", "9h"], y_labels: ["Seg"], data: [[1, 2]] },
    ["Vendas por hora"],
  ],
  [
    "comparison_table",
    { title: "Planos", columns: ["Plano", "Preço"], rows: [{ label: "Básico", values: [1500] }] },
    ["Plano", "Preço", "Básico", "1.500"],
  ],
  [
    "action_card",
    { title: "Estoque baixo", description: "Repor o item.", action_label: "Criar pedido", severity: "critical" },
    ["Estoque baixo", "Repor o item.", "Criar pedido", "crítico"],
  ],
];

describe("block parser", () => {
  it("reads each of the thirteen types", () => {
    assert.equal(VALID.length, 13);
    for (const [type, body] of VALID) {
      const b = parseBlock(JSON.stringify({ type, ...body }));
      assert.ok(b, type);
      assert.equal(b.type, type);
    }
  });

  it("fills the optional settings and keeps the given ones", () => {
    const bar = parseBlock('{"type":"bar_chart","data":{"labels":[2025,"2026"],"series":[]}}');
    assert.deepEqual(bar, {
      type: "bar_chart",
      title: undefined,
      data: { labels: ["2025", "2026"], series: [] },
      config: { orientation: "vertical", stacked: false },
    });
    const kpi = parseBlock('{"type":"kpi_card","title":"T","value":"1"}');
    assert.equal(kpi && kpi.type === "kpi_card" && kpi.trend, "neutral");
  });

  it("gives null for malformed, unknown or misshapen blocks", () => {
    const table = [
      "",
      "{",
      '{"type":"bar_chart",}',
      "[]",
      '"kpi_card"',
      "null",
      '[{"type":"kpi_card","title":"a","value":"1"}]',
      '{"title":"sem tipo"}',
      '{"type":"radar_chart","data":{}}',
      '{"type":"KPI_CARD","title":"a","value":"1"}',
      '{"type":"bar_chart","data":{"labels":["a"],"series":[{"name":"s","values":["10"]}]}}',
      '{"type":"bar_chart","data":{"labels":["a"]}}',
      '{"type":"bar_chart","data":{"labels":["a"],"series":[]},"config":{"orientation":"diagonal"}}',
      '{"type":"pie_chart","data":{"items":[{"name":"a","value":null}]}}',
      '{"type":"kpi_card","title":"a","value":"1","trend":"sideways"}',
      '{"type":"kpi_card","title":{"x":1},"value":"1"}',
      '{"type":"status_list","items":[{"label":"a","status":"green"}]}',
      '{"type":"heatmap","x_labels":[],"y_labels":[],"data":[1,2]}',
      '{"type":"gauge","value":1,"max":2,"thresholds":[{"at":1,"color":"blue"}]}',
      '{"type":"data_table","columns":[{"key":"a","label":"A","type":"money"}],"rows":[]}',
      '{"type":"comparison_table","columns":["a"],"rows":[{"label":"x","values":[{"v":1}]}]}',
      '{"type":"action_card","title":"a","description":"b"}',
      '{"type":"progress_bar","value":1e999,"max":2}',
    ];
    for (const source of table) assert.equal(parseBlock(source), null, source);
  });
});

describe("block rendering", () => {
  it("draws every type with its texts; charts go to the chart drawer", async () => {
    const drawn: [HTMLElement, Record<string, unknown>][] = [];
    setChartDrawer((el, option) => {
      drawn.push([el, option]);
      return () => {};
    });
    const root = document.createElement("div");
    for (const [type, body, texts] of VALID) {
      const block = parseBlock(JSON.stringify({ type, ...body })) as Block;
      await act(async () => {
        render(<BlockView block={block} onAction={() => {}} />, root);
      });
      await act(settle);
      const el = root.firstElementChild as HTMLElement;
      assert.equal(el.dataset.block, type);
      for (const t of texts) assert.ok(el.textContent!.includes(t), `${type}: ${t} in ${el.textContent}`);
      render(null, root);
    }
    assert.deepEqual(
      drawn.map(([, o]) => (o.series as { type: string }[])[0].type),
      ["bar", "line", "pie", "gauge", "funnel", "heatmap"],
    );
    setChartDrawer(null);
  });

  it("draws a huge table's first rows and the rest a page at a time", async () => {
    const n = 100_000;
    const cases: [string, object][] = [
      [
        "data_table",
        { columns: [{ key: "k", label: "K", type: "number" }], rows: Array.from({ length: n }, (_, i) => ({ k: i })) },
      ],
      [
        "comparison_table",
        { columns: ["C"], rows: Array.from({ length: n }, (_, i) => ({ label: `l${i}`, values: [i] })) },
      ],
    ];
    for (const [type, body] of cases) {
      const block = parseBlock(JSON.stringify({ type, ...body })) as Block;
      assert.ok(block, type);
      const root = document.createElement("div");
      await act(async () => {
        render(<BlockView block={block} />, root);
      });
      assert.equal(root.querySelectorAll("tbody tr").length, 100, type);
      assert.ok(
        root.textContent!.includes("mostrando 100 de 100.000 linhas"),
        `${type}: ${root.textContent!.slice(-80)}`,
      );
      await act(async () => {
        (root.querySelector(".table-more button") as HTMLButtonElement).click();
      });
      assert.equal(root.querySelectorAll("tbody tr").length, 600, type);
      assert.ok(root.textContent!.includes("mostrando 600 de 100.000 linhas"), type);
      render(null, root);
    }
    // A short table has no such line.
    const root = document.createElement("div");
    await act(async () => {
      render(<BlockView block={parseBlock(JSON.stringify({ type: "data_table", ...VALID[4][1] })) as Block} />, root);
    });
    assert.equal(root.querySelector(".table-more"), null);
  });

  it("sets block texts as text, never as markup", async () => {
    const root = document.createElement("div");
    const block = parseBlock(
      JSON.stringify({
        type: "status_list",
        title: "<img src=x onerror=alert(1)>",
        items: [{ label: "<b>x</b>", status: "ok" }],
      }),
    ) as Block;
    await act(async () => {
      render(<BlockView block={block} />, root);
    });
    assert.equal(root.querySelector("img,b"), null);
    assert.ok(root.textContent!.includes("<b>x</b>"));
    render(null, root);
  });

  it("builds chart options from the block's data", () => {
    const bar = parseBlock(JSON.stringify({ type: "bar_chart", ...VALID[0][1] })) as ChartBlock;
    const o = chartOption(bar);
    assert.deepEqual(o.yAxis, { type: "category", data: ["Jan", "Fev"] });
    assert.deepEqual(o.series, [{ type: "bar", name: "2026", data: [10, 12.5], stack: "total" }]);
    assert.equal((o.tooltip as { renderMode: string }).renderMode, "richText");

    const heat = parseBlock(
      '{"type":"heatmap","x_labels":["a","b"],"y_labels":["y1","y2"],"data":[[1,5],[3,-2]]}',
    ) as ChartBlock;
    const h = chartOption(heat);
    assert.deepEqual((h.series as { data: unknown }[])[0].data, [
      [0, 0, 1],
      [1, 0, 5],
      [0, 1, 3],
      [1, 1, -2],
    ]);
    assert.deepEqual([(h.visualMap as { min: number }).min, (h.visualMap as { max: number }).max], [-2, 5]);

    const gauge = parseBlock(
      '{"type":"gauge","value":50,"min":0,"max":200,"thresholds":[{"at":150,"color":"critical"},{"at":0,"color":"ok"},{"at":100,"color":"warn"}]}',
    ) as ChartBlock;
    const g = chartOption(gauge) as { series: { axisLine: { lineStyle: { color: [number, string][] } } }[] };
    assert.deepEqual(
      g.series[0].axisLine.lineStyle.color.map(([at]) => at),
      [0.5, 0.75, 1],
    );
  });

  it("writes the gauge's numbers in the Brazilian form and puts the funnel's labels beside its slices", () => {
    // ECharts' own drawing, to SVG text without a canvas.
    const draw = (block: string) => {
      const chart = echarts.init(null, null, { renderer: "svg", ssr: true, width: 400, height: 260 });
      chart.setOption(chartOption(parseBlock(block) as ChartBlock));
      const texts = [...chart.renderToSVGString().matchAll(/<text([^>]*)>([^<]*)<\/text>/g)].map((m) => ({
        attrs: m[1],
        text: m[2],
        x: Number(/ x="([\d.]+)"/.exec(m[1])![1]),
      }));
      chart.dispose();
      return texts;
    };
    const gauge = draw('{"type":"gauge","title":"Giro","value":1.6,"min":0,"max":3,"thresholds":[]}');
    assert.ok(gauge.some((t) => t.text === "1,6"));
    assert.ok(gauge.some((t) => t.text === "0,3"));
    assert.equal(
      gauge.find((t) => /\d\.\d/.test(t.text)),
      undefined,
    );
    const funnel = draw(
      '{"type":"funnel","title":"Vendas","stages":[{"name":"Visitas","value":1240},{"name":"Propostas enviadas","value":31},{"name":"Fechados","value":4}]}',
    );
    const labels = funnel.filter((t) => t.text.includes(": "));
    assert.deepEqual(
      labels.map((t) => t.text),
      ["Visitas: 1.240", "Propostas enviadas: 31", "Fechados: 4"],
    );
    // Left-aligned from beyond the middle of the funnel (4% + 56% / 2 of the width).
    for (const l of labels) assert.ok(l.x > 128 && l.attrs.includes('text-anchor="start"'), l.text);
  });

  it("redraws a chart when its size changes, not when it is first observed", () => {
    // The observer's reports are delivered by hand, as the engine does:
    // the first one right after observe(), with the size at that time.
    let report: (() => void) | null = null;
    let observed = 0;
    const g = globalThis as { ResizeObserver?: unknown };
    const original = g.ResizeObserver;
    g.ResizeObserver = class {
      constructor(cb: () => void) {
        report = cb;
      }
      observe() {
        observed++;
      }
      disconnect() {
        report = null;
      }
    };
    try {
      const el = document.createElement("div");
      let width = 900;
      Object.defineProperty(el, "clientWidth", { get: () => width });
      Object.defineProperty(el, "clientHeight", { get: () => 260 });
      let redraws = 0;
      const stop = whenResized(el, () => redraws++);
      assert.equal(observed, 1);
      report!();
      assert.equal(redraws, 0, "the first report, at the drawn size");
      width = 600;
      report!();
      report!();
      assert.equal(redraws, 1, "one narrower size");
      stop();
      assert.equal(report, null);
    } finally {
      g.ResizeObserver = original;
    }
  });
});

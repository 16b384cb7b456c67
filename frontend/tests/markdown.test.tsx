import "./dom";
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { options, render, type VNode } from "preact";
import { act } from "preact/test-utils";
import { KpiCard } from "../src/blocks/BlockView";
import { Answer, FRAME_CHARS, SHOWN_CHARS } from "../src/screens/chat/Answer";
import { setChartDrawer } from "../src/blocks/charts";
import {
  AnswerRenderer,
  GROUP_CHARS,
  lexInWindows,
  markdownToHtml,
  renderAnswer,
  type Segment,
} from "../src/markdown/render";
import { blockTexts } from "../src/blocks/texts";
import { sanitizeHtml } from "../src/markdown/sanitize";
import { Marked, type TokensList } from "marked";
import { settle } from "./dom";

function dom(html: string): HTMLElement {
  const d = document.createElement("div");
  d.innerHTML = html;
  return d;
}

describe("sanitising", () => {
  it("strips scripts, handlers, styles, frames and unsafe links", () => {
    const table: [string, string][] = [
      ["<script>alert(1)</script>ok", "script"],
      ['<img src=x onerror="alert(1)">', "[onerror]"],
      ['<p onclick="x()" onmouseover="y()">t</p>', "[onclick],[onmouseover]"],
      ['<a href="javascript:alert(1)">x</a>', "a[href]"],
      ['<a href="JaVaScRiPt:alert(1)">x</a>', "a[href]"],
      ['<a href="data:text/html,<script>1</script>">x</a>', "a[href]"],
      ['<a href="kelo://app/index.html">x</a>', "a[href]"],
      ['<iframe src="https://x.y"></iframe>', "iframe"],
      ["<style>body{display:none}</style>", "style"],
      ['<p style="position:fixed">x</p>', "[style]"],
      ['<form action="https://x.y"><input name=a><button>b</button></form>', "form,input,button"],
      ["<svg><script>alert(1)</script></svg>", "svg,script"],
      ["<math><mtext><img src=x onerror=alert(1)></mtext></math>", "math,[onerror]"],
      ['<img src="https://tracker.example/p.png">', "img[src]"],
      ['<base href="https://x.y/">', "base"],
      ['<div data-kelo-block="1">x</div>', "[data-kelo-block]"],
    ];
    for (const [html, selector] of table) {
      const out = dom(sanitizeHtml(html));
      assert.equal(out.querySelector(selector), null, `${html} -> ${out.innerHTML}`);
    }
  });

  it("keeps formatting and sends web links outside the window", () => {
    const out = dom(
      markdownToHtml(
        "**negrito** e [site](https://exemplo.com.br) e [mail](mailto:a@b.c)\n\n| a | b |\n|---|---|\n| 1 | 2 |",
      ),
    );
    assert.equal(out.querySelector("strong")!.textContent, "negrito");
    const links = [...out.querySelectorAll("a")];
    assert.deepEqual(
      links.map((a) => [a.getAttribute("href"), a.getAttribute("target"), a.getAttribute("rel")]),
      [
        ["https://exemplo.com.br", "_blank", "noopener noreferrer"],
        ["mailto:a@b.c", "_blank", "noopener noreferrer"],
      ],
    );
    assert.equal(out.querySelectorAll("td").length, 2);
  });

  it("sanitises raw HTML inside Markdown", () => {
    const out = dom(
      markdownToHtml('Olá <img src=x onerror="alert(1)"> <a href="javascript:x">y</a>\n\n<script>alert(2)</script>'),
    );
    assert.equal(out.querySelector("script,[onerror],a[href]"), null);
    assert.ok(out.textContent!.includes("Olá"));
  });
});

const KPI = (t: string) => '```kelo-block\n{"type":"kpi_card","title":"' + t + '","value":"1","trend":"up"}\n```';

describe("markdown reading", () => {
  it("reads setext headings and their look-alikes as stock marked does", () => {
    const stock = new Marked({ gfm: true, breaks: false, async: false });
    const table = [
      "Título\n======\n\ntexto",
      "Título em duas\nlinhas\n---\n",
      "Subtítulo\n  ---  \nmais",
      "Parágrafo\n\n---\n\ndepois da linha",
      "Parágrafo\n    ---\n",
      "texto\n- item\n- outro\n",
      "Ação necessária\n=\n",
      "a linha = b\n- c\n\n1. um\n2. dois\n",
      "> citação\n> ---\n\nfim",
      "Parágrafo sem título\ncom duas linhas\n\nOutro\n===",
      "===\n---\n",
      "Linha\u2028separada\n---",
      "Texto\n \n---",
    ];
    for (const md of table)
      assert.equal(markdownToHtml(md), sanitizeHtml(stock.parse(md) as string), JSON.stringify(md));
  });
});

describe("answer segments", () => {
  it("splits text and blocks, groups adjacent KPI cards, keeps bad fences as code", () => {
    const text = [
      "Resumo do mês:",
      KPI("A"),
      KPI("B"),
      "",
      KPI("C"),
      "Entre os blocos.",
      '```kelo-block\n{"type":"bar_chart",\n```',
      '```kelo-block\n{"type":"radar","data":{}}\n```',
      '```json\n{"type":"kpi_card","title":"x","value":"1"}\n```',
      KPI("D"),
    ].join("\n");
    const segs = renderAnswer(text);
    // The paragraph and the three fences between the blocks share one segment.
    assert.deepEqual(
      segs.map((s) => s.kind),
      ["html", "kpis", "html", "kpis"],
    );
    assert.deepEqual(segs[1].kind === "kpis" && segs[1].blocks.map((b) => b.title), ["A", "B", "C"]);
    const middle = dom(segs.map((s) => (s.kind === "html" ? s.html : "")).join(""));
    const codes = [...middle.querySelectorAll("pre code")].map((c) => c.textContent);
    assert.deepEqual(codes, [
      '{"type":"bar_chart",\n',
      '{"type":"radar","data":{}}\n',
      '{"type":"kpi_card","title":"x","value":"1"}\n',
    ]);
  });

  it("shows an unclosed block fence as pending while streaming and never as its JSON after", () => {
    const text = 'Veja:\n\n```kelo-block\n{"type":"kpi_card","title":"A"';
    const kinds = (segs: Segment[]) => segs.map((s) => s.kind);
    assert.deepEqual(kinds(renderAnswer(text, true)), ["html", "pending"]);
    // Stopped or ended inside the fence: a note, or the block when its JSON is whole.
    assert.deepEqual(kinds(renderAnswer(text, false)), ["html", "incomplete"]);
    assert.deepEqual(kinds(renderAnswer(text + ',"value":"1"}', false)), ["html", "kpis"]);
    // The start of a longer text leaves the fence to the rest.
    assert.deepEqual(kinds(renderAnswer(text, false, true)), ["html"]);
    assert.deepEqual(kinds(renderAnswer(text, true, true)), ["html"]);
    const stopped = document.createElement("div");
    render(
      <Answer text={'Resumo:\n\n```kelo-block\n{"type":"data_table","columns":[{"key":"cliente","label":'} />,
      stopped,
    );
    assert.equal(stopped.querySelector(".block-incomplete")!.textContent, blockTexts.incomplete);
    assert.doesNotMatch(stopped.textContent!, /columns|cliente/);
    assert.deepEqual(
      renderAnswer(text + ',"value":"1"}\n```', true).map((s) => s.kind),
      ["html", "kpis"],
    );
  });

  it("renders the same DOM from streamed chunks as from the whole text", () => {
    // Each test file runs in its own process: the stand-in drawer stays.
    setChartDrawer(() => () => {});
    const whole =
      "# Relatório de **vendas**\n\nA região *Sudeste* liderou; ação recomendada: revisão de preços.\n\n" +
      '```kelo-block\n{"type":"bar_chart","title":"Receita","data":{"labels":["Jan","Fev"],"series":[{"name":"2026","values":[1,2]}]}}\n```\n\n' +
      "- item um\n- item dois com `código`\n\n" +
      KPI("Ticket médio") +
      "\n\nFim da análise — obrigado.";
    const streamed = document.createElement("div");
    let text = "";
    for (let i = 0; i < whole.length; i += 3) {
      text += whole.slice(i, i + 3);
      render(<Answer text={text} streaming />, streamed);
    }
    render(<Answer text={text} />, streamed);
    const once = document.createElement("div");
    render(<Answer text={whole} />, once);
    assert.equal(streamed.innerHTML, once.innerHTML);
    assert.ok(once.querySelector('[data-block="bar_chart"]') && once.querySelector('[data-block="kpi_card"]'));
  });

  it("draws a finished block once while later text streams in and when the answer ends", async () => {
    const root = document.createElement("div");
    let draws = 0;
    // Earlier tests' charts may still be drawn: only this answer's count.
    setChartDrawer((el) => (root.contains(el) && draws++, () => {}));
    // A component's elements are made each time it renders: a KPI card's
    // count of made elements is its count of renders.
    let cards = 0;
    const made = options.vnode;
    options.vnode = (v: VNode) => {
      if (v.type === KpiCard) cards++;
      made?.(v);
    };
    try {
      const blocks =
        KPI("Receita") +
        "\n\n" +
        KPI("Margem") +
        "\n\n" +
        '```kelo-block\n{"type":"pie_chart","data":{"items":[{"name":"a","value":1}]}}\n```\n\n';
      await act(async () => render(<Answer text={blocks} streaming />, root));
      await act(settle);
      assert.deepEqual([cards, draws], [2, 1]);
      let text = blocks;
      for (const word of "Depois dos blocos, o texto continua a chegar.".split(" ")) {
        text += word + " ";
        await act(async () => render(<Answer text={text} streaming />, root));
      }
      await act(async () => render(<Answer text={text} />, root));
      await act(settle);
      assert.deepEqual([cards, draws], [2, 1], "KPI cards made, charts drawn");
      assert.equal(root.querySelectorAll('[data-block="kpi_card"]').length, 2);
    } finally {
      options.vnode = made;
    }
  });

  it("keeps what it made for the shown elements only, however long an element grows", () => {
    // A long paragraph, a list and a code fence, each streamed a few bytes
    // at a time: every state they pass through is one render.
    const whole =
      "Início.\n\n" +
      "palavra ".repeat(400) +
      "\n\n" +
      "- item\n\n".repeat(40) +
      "```sql\n" +
      "select 1;\n".repeat(100) +
      "```\n\n" +
      KPI("Fim");
    const r = new AnswerRenderer();
    const kept = () => {
      const maps = r as unknown as { html: Map<string, unknown>; blocks: Map<string, unknown> };
      return maps.html.size + maps.blocks.size;
    };
    let most = 0;
    for (let i = 5; i < whole.length; i += 5) {
      r.render(whole.slice(0, i), true);
      most = Math.max(most, kept());
    }
    const last = r.render(whole);
    assert.deepEqual(last, renderAnswer(whole));
    assert.ok(most <= 6 && kept() <= 6, `${most} segments kept while streaming, ${kept()} after`);
  });

  it("draws a long text in groups, a part a frame, and ends as one render of it", async () => {
    setChartDrawer(() => () => {});
    const parts: string[] = [];
    for (let i = 0; parts.join("").length < 60_000; i++)
      parts.push(
        i % 25 === 24
          ? KPI("Indicador " + i) + "\n\n"
          : i % 7 === 6
            ? `- item ${i} com **destaque**\n- outro item ${i}\n\n`
            : `Parágrafo ${i}: a receita da filial ${i % 13} cresceu ${i % 97},${i % 10}% no período.\n\n`,
      );
    const text = parts.join("");
    // A segment for each group of text between blocks, not for each paragraph.
    const whole = renderAnswer(text);
    const htmls = whole.filter((s) => s.kind === "html");
    assert.ok(htmls.length <= text.length / GROUP_CHARS + 40, `${htmls.length} text segments`);
    // With a budget the render stops and the next ones go on from there,
    // making each segment once, until it is the whole render.
    const r = new AnswerRenderer();
    let passes = 0;
    let segs: Segment[] = [];
    do {
      segs = r.render(text, false, false, FRAME_CHARS);
      passes++;
    } while (!r.complete && passes < 100);
    assert.ok(passes >= text.length / (FRAME_CHARS + GROUP_CHARS), `${passes} passes`);
    assert.deepEqual(segs, whole);
    // Streamed, the settled groups are joined too (those ended by a block
    // as well as the full ones): only the growing end has a segment a paragraph.
    const streamed = new AnswerRenderer().render(text, true).filter((s) => s.kind === "html");
    assert.ok(streamed.length <= htmls.length + 30, `${streamed.length} text segments while streaming`);
    // In the page: the first frame draws a part, the frames after it the rest.
    const root = document.createElement("div");
    await act(async () => render(<Answer text={text} />, root));
    const first = root.textContent!.length;
    assert.ok(first > 0 && first <= FRAME_CHARS + GROUP_CHARS, `${first} characters in the first frame`);
    for (let i = 0; i < 100 && root.querySelectorAll(".md").length < htmls.length; i++) await act(settle);
    const once = document.createElement("div");
    render(<Answer text={text} />, once);
    for (let i = 0; i < 100 && once.querySelectorAll(".md").length < htmls.length; i++) await act(settle);
    assert.equal(root.innerHTML, once.innerHTML);
    assert.equal(root.querySelectorAll(".md").length, htmls.length);
    render(null, root);
    render(null, once);
  });

  it("draws a block that begins in the shown part with its own row paging, however large", async () => {
    // Whole paragraphs of about `chars` characters in all.
    const paragraphs = (chars: number) => {
      const one = (i: number) => `Parágrafo ${i % 1000}: a receita cresceu no período.\n\n`;
      const out: string[] = [];
      for (let n = 0; n < chars; n += out[out.length - 1].length) out.push(one(out.length));
      return out.join("");
    };
    const table = (rows: number) =>
      "```kelo-block\n" +
      JSON.stringify({
        type: "data_table",
        title: "Pedidos",
        columns: [
          { key: "cliente", label: "Cliente", type: "text" },
          { key: "valor", label: "Valor", type: "currency" },
        ],
        rows: Array.from({ length: rows }, (_, i) => ({ cliente: `Cliente número ${i} da carteira`, valor: i })),
      }) +
      "\n```\n\n";
    const after = "Depois da tabela: conclusão da análise.\n\n";
    // The block's fence opens before the cut at SHOWN_CHARS and closes far
    // past it (10 MB of rows), or just past it, or opens just before it.
    const cases: { what: string; before: number; rows: number }[] = [
      { what: "a 10 MB table", before: 90_000, rows: 200_000 },
      { what: "a small table across the cut", before: 99_000, rows: 60 },
      { what: "a table that opens just before the limit", before: SHOWN_CHARS - 100, rows: 1_000 },
    ];
    for (const c of cases) {
      const text = paragraphs(c.before) + table(c.rows) + after + paragraphs(200_000);
      const root = document.createElement("div");
      await act(async () => render(<Answer text={text} />, root));
      for (let i = 0; i < 200 && !root.querySelector('[data-block="data_table"]'); i++) await act(settle);
      const rows = root.querySelectorAll('[data-block="data_table"] tbody tr').length;
      assert.equal(rows, Math.min(100, c.rows), `${c.what}: ${rows} rows drawn`);
      assert.equal(root.querySelector(".block-incomplete"), null, c.what);
      if (c.rows > 100) assert.match(root.textContent!, /mostrando 100 de [\d.]+ linhas/, c.what);
      // The text after the block waits for "Mostrar mais", which shows it.
      assert.ok(!root.textContent!.includes("Depois da tabela"), c.what);
      await act(async () => root.querySelector<HTMLButtonElement>(".answer-more-show")!.click());
      for (let i = 0; i < 200 && !root.textContent!.includes("Depois da tabela"); i++) await act(settle);
      assert.ok(root.textContent!.includes("Depois da tabela"), `${c.what}: the text after the block`);
      render(null, root);
    }
  });

  it("reads a long text in windows into the elements of the whole text", () => {
    // Elements that span lines and blank lines, and longer than a window;
    // each shifted so that the windows' edges fall everywhere in them.
    const pieces = [
      "Parágrafo de abertura com **ênfase** e um [link](https://example.com/a).\n\n",
      "- item um\n- item dois\n\n  continuação do item dois\n\n- item três\n  - aninhado\n\n",
      "```sql\nselect 1;\n\n\nselect 2;\n" + "-- linha\n".repeat(150) + "```\n\n",
      "Título em duas linhas\n===\n\n",
      "| a | b |\n|:--|--:|\n" + "| célula | 12 |\n".repeat(80) + "\n",
      "> citação\n> que continua\n\n> outra citação\n\n",
      "palavra ".repeat(300) + "\n\n",
      "    código indentado\n\n    que continua após a linha em branco\n\n",
      "1. primeiro\n2. segundo\n\n3. terceiro\n\n",
      "<div>\nhtml de bloco\n\n</div>\n\n",
    ];
    const stock = new Marked({ gfm: true, breaks: false, async: false });
    for (let shift = 0; shift < 1000; shift += 97) {
      const text = "x".repeat(shift) + "\n\n" + pieces.join("") + pieces.join("");
      const read = lexInWindows(text);
      assert.ok(read.covers, `shift ${shift}`);
      assert.equal(JSON.stringify(read.tokens), JSON.stringify([...stock.lexer(text)]), `shift ${shift}`);
    }
    // A link defined after its use leaves no element of its own: such a
    // text is read whole.
    const defined =
      pieces.join("") + "Veja [o relatório][ref].\n\n[ref]: https://example.com/ref\n\n" + pieces.join("");
    const read = lexInWindows(defined);
    assert.equal(read.covers, false);
    const html = stock.parser(Object.assign(read.tokens, { links: read.links }) as unknown as TokensList);
    assert.equal(html, stock.parse(defined));
    assert.match(html, /<a href="https:\/\/example.com\/ref">o relatório<\/a>/);
  });
});

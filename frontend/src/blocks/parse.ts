// Reads the JSON text of one "kelo-block" fence into a Block. Anything that
// is not valid JSON, not an object, of an unknown type or of the wrong shape
// gives null: the caller shows the fence as text.
import type { Block, DataTableColumn, Level, Series } from "./types";

type Obj = Record<string, unknown>;

class Shape extends Error {}

function obj(v: unknown): Obj {
  if (v === null || typeof v !== "object" || Array.isArray(v)) throw new Shape();
  return v as Obj;
}
function arr(v: unknown): unknown[] {
  if (!Array.isArray(v)) throw new Shape();
  return v;
}
function str(v: unknown): string {
  if (typeof v === "string") return v;
  // Labels written as numbers are still labels.
  if (typeof v === "number" && Number.isFinite(v)) return String(v);
  throw new Shape();
}
function optStr(v: unknown): string | undefined {
  return v === undefined || v === null ? undefined : str(v);
}
function num(v: unknown): number {
  if (typeof v !== "number" || !Number.isFinite(v)) throw new Shape();
  return v;
}
function oneOf<T extends string>(v: unknown, allowed: readonly T[], fallback?: T): T {
  if ((v === undefined || v === null) && fallback !== undefined) return fallback;
  if (typeof v === "string" && (allowed as readonly string[]).includes(v)) return v as T;
  throw new Shape();
}
function bool(v: unknown, fallback: boolean): boolean {
  if (v === undefined || v === null) return fallback;
  if (typeof v !== "boolean") throw new Shape();
  return v;
}

const LEVELS = ["ok", "warn", "critical"] as const;

function optObj(v: unknown): Obj {
  return v === undefined || v === null ? {} : obj(v);
}

// The `data` of the bar and line charts: category labels and value series.
function labelledSeries(v: unknown): { labels: string[]; series: Series[] } {
  const data = obj(v);
  return {
    labels: arr(data.labels).map(str),
    series: arr(data.series).map((s) => {
      const o = obj(s);
      return { name: str(o.name), values: arr(o.values).map(num) };
    }),
  };
}

function readBlock(o: Obj): Block {
  const title = optStr(o.title);
  switch (o.type) {
    case "bar_chart": {
      const config = optObj(o.config);
      return {
        type: "bar_chart",
        title,
        data: labelledSeries(o.data),
        config: {
          orientation: oneOf(config.orientation, ["vertical", "horizontal"] as const, "vertical"),
          stacked: bool(config.stacked, false),
        },
      };
    }
    case "line_chart":
      return {
        type: "line_chart",
        title,
        data: labelledSeries(o.data),
        config: { smooth: bool(optObj(o.config).smooth, false) },
      };
    case "pie_chart":
      return {
        type: "pie_chart",
        title,
        data: {
          items: arr(obj(o.data).items).map((i) => {
            const it = obj(i);
            return { name: str(it.name), value: num(it.value) };
          }),
        },
      };
    case "kpi_card":
      return {
        type: "kpi_card",
        title: str(o.title),
        value: str(o.value),
        delta: optStr(o.delta),
        trend: oneOf(o.trend, ["up", "down", "neutral"] as const, "neutral"),
      };
    case "data_table": {
      const columns: DataTableColumn[] = arr(o.columns).map((c) => {
        const col = obj(c);
        return {
          key: str(col.key),
          label: str(col.label),
          type: oneOf(col.type, ["text", "number", "currency", "date"] as const, "text"),
        };
      });
      return { type: "data_table", title, columns, rows: arr(o.rows).map(obj) };
    }
    case "progress_bar":
      return { type: "progress_bar", title, value: num(o.value), max: num(o.max), label: optStr(o.label) };
    case "gauge":
      return {
        type: "gauge",
        title,
        value: num(o.value),
        min: o.min === undefined ? 0 : num(o.min),
        max: num(o.max),
        thresholds: (o.thresholds === undefined ? [] : arr(o.thresholds)).map((t) => {
          const th = obj(t);
          return { at: num(th.at), color: oneOf<Level>(th.color, LEVELS) };
        }),
      };
    case "status_list":
      return {
        type: "status_list",
        title,
        items: arr(o.items).map((i) => {
          const it = obj(i);
          return { label: str(it.label), status: oneOf<Level>(it.status, LEVELS), value: optStr(it.value) };
        }),
      };
    case "timeline":
      return {
        type: "timeline",
        title,
        events: arr(o.events).map((e) => {
          const ev = obj(e);
          return { date: str(ev.date), label: str(ev.label), description: optStr(ev.description) };
        }),
      };
    case "funnel":
      return {
        type: "funnel",
        title,
        stages: arr(o.stages).map((s) => {
          const st = obj(s);
          return { name: str(st.name), value: num(st.value) };
        }),
      };
    case "heatmap": {
      const x = arr(o.x_labels).map(str);
      const y = arr(o.y_labels).map(str);
      const data = arr(o.data).map((row) => arr(row).map(num));
      return { type: "heatmap", title, x_labels: x, y_labels: y, data };
    }
    case "comparison_table":
      return {
        type: "comparison_table",
        title,
        columns: arr(o.columns).map(str),
        rows: arr(o.rows).map((r) => {
          const row = obj(r);
          return {
            label: str(row.label),
            values: arr(row.values).map((v) => (typeof v === "number" ? num(v) : str(v))),
          };
        }),
      };
    case "action_card":
      return {
        type: "action_card",
        title: str(o.title),
        description: str(o.description),
        action_label: str(o.action_label),
        severity: oneOf(o.severity, ["info", "warn", "critical"] as const, "info"),
      };
    default:
      throw new Shape();
  }
}

export function parseBlock(source: string): Block | null {
  let value: unknown;
  try {
    value = JSON.parse(source);
  } catch {
    return null;
  }
  try {
    return readBlock(obj(value));
  } catch (e) {
    if (e instanceof Shape) return null;
    throw e;
  }
}

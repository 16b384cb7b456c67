// Cell and value formatting of the blocks, in Brazilian Portuguese.
import type { DataTableColumn } from "./types";

const numberFormat = new Intl.NumberFormat("pt-BR", { maximumFractionDigits: 2 });
const currencyFormat = new Intl.NumberFormat("pt-BR", { style: "currency", currency: "BRL" });

export function formatNumber(n: number): string {
  return numberFormat.format(n);
}

// "YYYY-MM-DD" (optionally followed by a time) as "DD/MM/YYYY"; other texts
// unchanged.
export function formatDate(text: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})(?:$|[T ])/.exec(text);
  return m ? `${m[3]}/${m[2]}/${m[1]}` : text;
}

export function formatCell(value: unknown, type: DataTableColumn["type"]): string {
  if (value === null || value === undefined) return "";
  if (typeof value === "number") {
    if (type === "currency") return currencyFormat.format(value);
    if (type === "date") return String(value);
    return formatNumber(value);
  }
  if (typeof value === "string") return type === "date" ? formatDate(value) : value;
  if (typeof value === "boolean") return value ? "sim" : "não";
  return JSON.stringify(value);
}

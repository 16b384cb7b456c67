// Cutting texts on whole characters. A string counts UTF-16 units, and a
// character outside the basic plane (most emoji, rarer CJK characters) takes
// two, a surrogate pair: a cut by units alone can end in half a character,
// which no UTF-8 reader accepts (the native side refuses such a text).
//
//   boundaryAt(text, at)    at, or at - 1 when at falls inside a pair
//   headOf(text, limit)     the start of text, at most limit units, on a boundary
//   shortened(text, limit)  text, or its start and "…" in limit units at most
//   wellFormed(text)        text with each unpaired surrogate as U+FFFD

const isHigh = (unit: number) => unit >= 0xd800 && unit <= 0xdbff;
const isLow = (unit: number) => unit >= 0xdc00 && unit <= 0xdfff;

export function boundaryAt(text: string, at: number): number {
  if (at <= 0) return 0;
  if (at >= text.length) return text.length;
  return isHigh(text.charCodeAt(at - 1)) && isLow(text.charCodeAt(at)) ? at - 1 : at;
}

export function headOf(text: string, limit: number): string {
  return text.length <= limit ? text : text.slice(0, boundaryAt(text, limit));
}

export const ELLIPSIS = "…";

export function shortened(text: string, limit: number): string {
  return text.length <= limit ? text : headOf(text, limit - ELLIPSIS.length) + ELLIPSIS;
}

const hasUnpaired = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;
const everyUnpaired = new RegExp(hasUnpaired.source, "g");

// The engine's own check where it has one (it reads a long text far faster
// than a pattern does).
const nativeCheck = (String.prototype as { isWellFormed?: (this: string) => boolean }).isWellFormed;

export function wellFormed(text: string): string {
  const ok = nativeCheck ? nativeCheck.call(text) : !hasUnpaired.test(text);
  return ok ? text : text.replace(everyUnpaired, "\ufffd");
}

// The window of a virtual list: which rows of a list of fixed-height rows
// are in the DOM for a scroll position, and which pages of the list must be
// loaded to fill that window.

export interface RowWindow {
  start: number; // first row in the DOM
  end: number; // one past the last
}

// Rows visible in [scrollTop, scrollTop + viewport), widened by `overscan`
// rows on each side, clipped to [0, count).
export function rowWindow(
  scrollTop: number,
  viewport: number,
  rowHeight: number,
  count: number,
  overscan: number,
): RowWindow {
  if (count <= 0 || rowHeight <= 0) return { start: 0, end: 0 };
  const top = Math.max(0, scrollTop);
  const first = Math.floor(top / rowHeight);
  const last = Math.ceil((top + Math.max(0, viewport)) / rowHeight);
  const start = Math.min(count, Math.max(0, first - overscan));
  const end = Math.min(count, Math.max(start, last + overscan));
  return { start, end };
}

// Offsets of the pages (of `pageSize` rows) that cover the window and are
// not loaded yet, in order.
export function missingPages(w: RowWindow, pageSize: number, loaded: (offset: number) => boolean): number[] {
  const out: number[] = [];
  if (w.end <= w.start || pageSize <= 0) return out;
  for (let p = Math.floor(w.start / pageSize) * pageSize; p < w.end; p += pageSize) if (!loaded(p)) out.push(p);
  return out;
}

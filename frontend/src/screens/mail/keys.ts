// The mail screen's keyboard. Escape closes what opened last (a
// confirmation before the composer it belongs to): each closable part
// registers itself while open, and only the newest one hears the key. The
// shortcuts of a mail user are read from a key press by shortcutOf.
import { useLayoutEffect, useRef } from "preact/hooks";

const closers: (() => void)[] = [];

// Registers `close` as the newest closable part; the function returned
// takes it off.
export function onEscape(close: () => void): () => void {
  closers.push(close);
  return () => {
    const i = closers.lastIndexOf(close);
    if (i >= 0) closers.splice(i, 1);
  };
}

// Closes the newest part; false when nothing is open.
export function escape(): boolean {
  const close = closers[closers.length - 1];
  if (!close) return false;
  close();
  return true;
}

// While `open`, Escape calls the latest `close` given. Registered with the
// part's first drawing, so that no key press finds it drawn but deaf.
export function useEscape(open: boolean, close: () => void): void {
  const latest = useRef(close);
  latest.current = close;
  useLayoutEffect(() => (open ? onEscape(() => latest.current()) : undefined), [open]);
}

export type Shortcut = "new" | "reply" | "reply_all" | "forward" | "search" | "escape";

interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

// The shortcut a key press stands for; `typing` when the focus is in a
// text field, where "/" is text.
export function shortcutOf(e: KeyPress, typing: boolean): Shortcut | null {
  if (e.key === "Escape") return "escape";
  if (e.altKey) return null;
  const ctrl = e.ctrlKey || e.metaKey;
  const key = e.key.toLowerCase();
  if (!ctrl) return e.key === "/" && !typing && !e.shiftKey ? "search" : null;
  if (key === "r") return e.shiftKey ? "reply_all" : "reply";
  if (e.shiftKey) return null;
  if (key === "n") return "new";
  if (key === "l") return "forward";
  if (key === "f") return "search";
  return null;
}

// The calendar's keys: T today, ← → the previous and next view, M W D the
// views, Escape closes an event's details. Letters and arrows are left to a
// field the user types in (and to any key with Ctrl, Alt or Meta).
import type { CalendarView } from "./dates";

export type CalendarKey = "today" | "previous" | "next" | "close" | CalendarView;

const LETTERS = new Map<string, CalendarKey>([
  ["t", "today"],
  ["m", "month"],
  ["w", "week"],
  ["d", "day"],
]);

// Inputs that take no typed text (a checkbox, a button) keep the keys.
const KEYLESS_INPUTS = new Set(["checkbox", "radio", "button", "submit", "reset", "range", "color", "file", "image"]);

function typingIn(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).closest !== "function") return false;
  const el = target as HTMLElement;
  if (el.isContentEditable || el.closest("textarea, select, [contenteditable=''], [contenteditable='true']"))
    return true;
  const input = el.closest("input");
  return !!input && !KEYLESS_INPUTS.has(input.type);
}

export function calendarKey(e: KeyboardEvent): CalendarKey | null {
  if (e.ctrlKey || e.altKey || e.metaKey || e.defaultPrevented) return null;
  if (e.key === "Escape") return "close";
  if (typingIn(e.target)) return null;
  if (e.key === "ArrowLeft") return "previous";
  if (e.key === "ArrowRight") return "next";
  return LETTERS.get(e.key.toLowerCase()) || null;
}

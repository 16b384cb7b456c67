// A question asked before an action that cannot be undone: while it shows,
// the focus is on its confirming button; Escape (keydown on the question's
// container) or cancel() closes it and puts the focus back on the button
// that asked.
import type { JSX } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

export interface Confirm {
  asking: boolean;
  ask(): void;
  cancel(): void;
  askRef: { current: HTMLButtonElement | null };
  confirmRef: { current: HTMLButtonElement | null };
  onKeyDown(e: JSX.TargetedKeyboardEvent<HTMLElement>): void;
}

export function useConfirm(): Confirm {
  const [asking, setAsking] = useState(false);
  const askRef = useRef<HTMLButtonElement>(null);
  const confirmRef = useRef<HTMLButtonElement>(null);
  const wasAsking = useRef(false);
  useEffect(() => {
    if (asking) confirmRef.current?.focus();
    else if (wasAsking.current) askRef.current?.focus();
    wasAsking.current = asking;
  }, [asking]);
  return {
    asking,
    ask: () => setAsking(true),
    cancel: () => setAsking(false),
    askRef,
    confirmRef,
    onKeyDown(e) {
      if (e.key !== "Escape" || !asking) return;
      e.preventDefault();
      e.stopPropagation();
      setAsking(false);
    },
  };
}

// One piece of work a screen starts from a button: whether it runs, and the
// command's error text when it failed. A second start while one runs is
// refused, so a double click sends one command. retry() starts the last
// work again (the "Tentar de novo" of its error).
import { useCallback, useRef, useState } from "preact/hooks";
import { errorText } from "../app/kelo";

export interface Action {
  busy: boolean;
  error: string;
  run(work: () => Promise<unknown>): Promise<void>;
  clear(): void;
  retry?(): void;
}

export function useAction(): Action {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const running = useRef(false);
  const last = useRef<(() => Promise<unknown>) | null>(null);
  const run = useCallback(async (work: () => Promise<unknown>) => {
    if (running.current) return;
    running.current = true;
    last.current = work;
    setBusy(true);
    setError("");
    try {
      await work();
    } catch (e) {
      setError(errorText(e));
    } finally {
      running.current = false;
      setBusy(false);
    }
  }, []);
  const clear = useCallback(() => setError(""), []);
  const retry = useCallback(() => {
    if (last.current) void run(last.current);
  }, [run]);
  return { busy, error, run, clear, retry };
}

// A status line that passes: the note of what was just done ("Mensagem
// enviada.") goes once the user moves on (the caller clears it: another
// message opened, an error shown) or after PASSING_MS at the latest, so it
// never stands beside what came later. Errors are not status lines: they
// stay until what they are about changes.
//
//   passingText(show)  say(text) shows `text` through show() and clears it
//                      PASSING_MS later, unless something else was said or
//                      it was cleared meanwhile; clear() clears it now.
//   usePassingText()   the same over a component's own state: [text, say,
//                      clear]; the timer ends with the component.
import { useEffect, useMemo, useState } from "preact/hooks";

export const PASSING_MS = 6_000;

export interface Passing {
  say(text: string): void;
  clear(): void;
}

export function passingText(show: (text: string) => void, ms = PASSING_MS): Passing {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const clear = () => {
    clearTimeout(timer);
    timer = undefined;
    show("");
  };
  return {
    say(text) {
      clearTimeout(timer);
      show(text);
      timer = text ? setTimeout(clear, ms) : undefined;
    },
    clear,
  };
}

export function usePassingText(ms = PASSING_MS): [string, (text: string) => void, () => void] {
  const [text, setText] = useState("");
  const passing = useMemo(() => passingText(setText, ms), [ms]);
  useEffect(() => () => passing.say(""), [passing]);
  return [text, passing.say, passing.clear];
}

// What the chat's polite live region says of the answers (see
// useAnnouncement), and an answer's text as words to read out.
import { useEffect, useRef, useState } from "preact/hooks";
import { SHOWN_CHARS, shownPart } from "./Answer";
import { answerText, type ChatSession } from "./session";
import { chatTexts as T } from "./texts";

// An answer's Markdown as words to read out: without the visual blocks'
// data, table rules and the marks of emphasis, headings and quotes.
export function spokenText(markdown: string): string {
  return markdown
    .replace(/```kelo-block[\s\S]*?(```|$)/g, " ")
    .replace(/^\s*\|?[\s:|-]+\|[\s:|-]*$/gm, " ")
    .replace(/[*_#>`|]+/g, " ")
    .replace(/\s+/g, " ")
    .trim();
}

// What the polite live region says: a turn's answer once, when it ends (not
// every streamed piece), or that it was stopped. Answers of a reopened
// conversation are not read out.
export function useAnnouncement(session: ChatSession): string {
  const [text, setText] = useState("");
  const watching = useRef<number | null>(null);
  const last = session.entries.at(-1);
  const key = last && last.role === "assistant" ? last.key : null;
  const state = last?.state;
  useEffect(() => {
    if (!last || key === null) return;
    if (state === "streaming") {
      watching.current = key;
      return;
    }
    if (watching.current !== key) return;
    watching.current = null;
    if (state === "done") setText(T.answered + spokenText(shownPart(answerText(last), SHOWN_CHARS)));
    else if (state === "stopped") setText(T.stopped);
  }, [key, state, last]);
  return text;
}

// The chat's question being typed: kept while another screen is shown, and
// in the window's kept record (app/keptWriting.ts) as it is typed, so that
// a later start puts it back in the field.
import { keepPart } from "../../app/keptWriting";
import { createStore } from "../../app/store";

const PART = "question";

export const typedQuestion = createStore("");
typedQuestion.subscribe((text) => keepPart(PART, text.trim() !== "" ? text : null));

// Takes the question a kept record holds: in the field when it is empty,
// else below what is typed there, so that neither is lost.
export function takeKeptQuestion(record: Record<string, unknown>): void {
  const text = record[PART];
  if (typeof text !== "string" || text.trim() === "") return;
  const now = typedQuestion.get();
  typedQuestion.set(now.trim() === "" ? text : now + "\n\n" + text);
}

// The message form's parts (Compose.tsx): a labelled line of its heading
// (an address field names the texts that are not addresses), the list of
// attachments, and the question asked before the form closes or sends,
// its answer that goes back to writing focused.
import { useEffect, useRef } from "preact/hooks";
import type { PickedAttachment } from "../../app/native/commands";
import type { Question } from "./composeSteps";
import { sizeText } from "./format";
import { mailTexts as T } from "./texts";

export function ComposeField(props: {
  id: string;
  label: string;
  value: string;
  onValue: (v: string) => void;
  refused?: string[];
}) {
  const { id, refused } = props;
  return (
    <div class={refused ? "mail-field mail-field-inline mail-field-wrong" : "mail-field mail-field-inline"}>
      <label for={id}>{props.label}</label>
      <input
        id={id}
        type="text"
        value={props.value}
        aria-invalid={refused ? "true" : undefined}
        aria-describedby={refused ? `${id}-wrong` : undefined}
        onInput={(e) => props.onValue((e.currentTarget as HTMLInputElement).value)}
      />
      {refused ? (
        <p class="mail-field-error" id={`${id}-wrong`} role="alert">
          {T.notAddress(refused)}
        </p>
      ) : null}
    </div>
  );
}

export function AttachmentList(props: { files: PickedAttachment[]; onRemove: (id: string) => void }) {
  if (props.files.length === 0) return null;
  return (
    <ul class="mail-attachments" aria-label={T.attachments}>
      {props.files.map((f) => (
        <li key={f.id}>
          <span>{f.filename}</span> <span class="muted">{sizeText(f.size)}</span>{" "}
          <button type="button" onClick={() => props.onRemove(f.id)}>
            {T.removeAttachment}
          </button>
        </li>
      ))}
    </ul>
  );
}

const QUESTION_TEXT: Record<Exclude<Question, null>, string> = {
  discard: T.discardQuestion,
  noSubject: T.noSubjectQuestion,
  noText: T.noTextQuestion,
  noSubjectNoText: T.noSubjectNoTextQuestion,
};

export function ComposeQuestion(props: {
  question: Exclude<Question, null>;
  onDiscard: () => void;
  onSendAnyway: () => void;
  onBack: () => void;
}) {
  const { question } = props;
  const answer = useRef<HTMLButtonElement>(null);
  useEffect(() => answer.current?.focus(), [question]);
  return (
    <div class="mail-confirm" role="alertdialog" aria-labelledby="compose-confirm-text">
      <p id="compose-confirm-text">{QUESTION_TEXT[question]}</p>
      {question === "discard" ? (
        <>
          <button type="button" id="compose-discard" class="danger" onClick={props.onDiscard}>
            {T.discard}
          </button>
          <button type="button" id="compose-keep" ref={answer} onClick={props.onBack}>
            {T.keepWriting}
          </button>
        </>
      ) : (
        <>
          <button type="button" id="compose-send-anyway" onClick={props.onSendAnyway}>
            {T.sendAnyway}
          </button>
          <button type="button" id="compose-keep" ref={answer} class="primary" onClick={props.onBack}>
            {T.keepWriting}
          </button>
        </>
      )}
    </div>
  );
}

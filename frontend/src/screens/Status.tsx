// The in-place outcome of an action: a progress line while it runs; when it
// failed, the error in one sentence with the command's own text under
// "Detalhes" and, where it makes sense, "Tentar de novo" (announced to
// screen readers). ErrorNote shows any command's error text the same way.
import { explainError } from "../app/errors";
import { errorTexts } from "../app/texts";
import type { Action } from "./action";

export function ErrorNote(props: {
  text: string;
  id?: string;
  class?: string;
  // Words of the caller's own for the text; used when they differ from it.
  words?: (text: string) => string;
  retry?: () => void;
  // The caller knows that trying again makes sense, whatever the text says.
  canRetry?: boolean;
  // Opens the settings, offered when they hold the remedy.
  openSettings?: () => void;
}) {
  const explained = explainError(props.text);
  const own = props.words ? props.words(props.text) : props.text;
  const sentence = own !== props.text ? own : explained.sentence;
  const details = own !== props.text ? props.text : explained.details;
  const retry = props.retry && (props.canRetry || explained.retry) ? props.retry : undefined;
  return (
    <div class={props.class ? "error-note " + props.class : "error-note"} role="alert" id={props.id}>
      <p class="error">{sentence}</p>
      {details || retry || (props.openSettings && explained.settings) ? (
        <div class="error-more">
          {props.openSettings && explained.settings ? (
            <button type="button" class="open-settings" onClick={props.openSettings}>
              {errorTexts.openSettings}
            </button>
          ) : null}
          {retry ? (
            <button type="button" class="retry" onClick={retry}>
              {errorTexts.retry}
            </button>
          ) : null}
          {details ? (
            <details class="error-details">
              <summary>{errorTexts.details}</summary>
              <pre>{details}</pre>
            </details>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

export function Status(props: { action: Action; progress: string; id?: string; words?: (text: string) => string }) {
  const { action } = props;
  if (action.busy)
    return (
      <p class="busy-line" role="status" id={props.id}>
        <span class="spinner" aria-hidden="true" />
        {props.progress}
      </p>
    );
  if (action.error) return <ErrorNote text={action.error} id={props.id} words={props.words} retry={action.retry} />;
  return null;
}

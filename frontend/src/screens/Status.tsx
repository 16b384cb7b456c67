// The in-place outcome of an action: a progress line while it runs, the
// command's own error text when it failed (announced to screen readers).
import type { Action } from "./action";

export function Status(props: { action: Action; progress: string; id?: string; words?: (text: string) => string }) {
  const { action } = props;
  if (action.busy)
    return (
      <p class="busy-line" role="status" id={props.id}>
        <span class="spinner" aria-hidden="true" />
        {props.progress}
      </p>
    );
  if (action.error)
    return (
      <p class="error" role="alert" id={props.id}>
        {props.words ? props.words(action.error) : action.error}
      </p>
    );
  return null;
}

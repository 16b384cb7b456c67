// A command's error text as the screens show it beside the form or pane it
// concerns: one line, announced to screen readers; nothing while the text
// is empty. ErrorNote (Status.tsx) is the longer form, with its details and
// remedies.
export function ErrorLine(props: { text: string; id?: string }) {
  if (!props.text) return null;
  return (
    <p class="error" role="alert" id={props.id}>
      {props.text}
    </p>
  );
}

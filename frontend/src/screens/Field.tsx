// A labelled text input of the screens' forms.
import type { JSX } from "preact";

type InputProps = Omit<JSX.InputHTMLAttributes<HTMLInputElement>, "value" | "onInput" | "label">;

export function Field(props: InputProps & { id: string; label: string; value: string; set(value: string): void }) {
  const { id, label, value, set, class: klass, ...rest } = props;
  return (
    <div class={klass ? "field " + klass : "field"}>
      <label for={id}>{label}</label>
      <input id={id} value={value} onInput={(e) => set((e.target as HTMLInputElement).value)} {...rest} />
    </div>
  );
}

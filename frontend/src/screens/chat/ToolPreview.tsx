// One tool call of a turn: a collapsed line with the tool (its title, else
// its name), its state and the short preview when it reads as words ("3
// registros"); opened, a preview that lists the result's keys ("{ a, b }"),
// the input preview and the full result text.
import type { ToolActivity } from "./session";
import { chatTexts as T } from "./texts";

// The summary of an object result: its first keys between braces.
const KEY_LIST = /^\{ .* \}$|^\{ {2}\}$/;

export function ToolPreview({ tool }: { tool: ToolActivity }) {
  const state = !tool.done ? "running" : tool.ok ? "ok" : "failed";
  const label = state === "running" ? T.toolRunning : state === "ok" ? T.toolOk : T.toolFailed;
  const keys = !!tool.preview && KEY_LIST.test(tool.preview);
  return (
    <details class="tool" data-state={state}>
      <summary>
        <span class={tool.title ? "tool-name tool-title" : "tool-name"}>{tool.title || tool.name}</span>
        <span class="tool-state">{label}</span>
        {tool.preview && !keys ? <span class="tool-preview">{tool.preview}</span> : null}
      </summary>
      <div class="tool-body">
        {keys ? <p class="tool-preview muted">{T.toolKeys + tool.preview}</p> : null}
        {tool.inputPreview ? (
          <>
            <div class="tool-heading">{T.toolInput}</div>
            <pre>{tool.inputPreview}</pre>
          </>
        ) : null}
        {tool.full !== undefined ? (
          <>
            <div class="tool-heading">{T.toolResult}</div>
            <pre>{tool.full}</pre>
          </>
        ) : null}
      </div>
    </details>
  );
}

// One tool call of a turn: a collapsed line with the tool, its state and the
// short preview; opened, the input preview and the full result text.
import type { ToolActivity } from "./session";
import { chatTexts as T } from "./texts";

export function ToolPreview({ tool }: { tool: ToolActivity }) {
  const state = !tool.done ? "running" : tool.ok ? "ok" : "failed";
  const label = state === "running" ? T.toolRunning : state === "ok" ? T.toolOk : T.toolFailed;
  return (
    <details class="tool" data-state={state}>
      <summary>
        <span class="tool-name">{tool.name}</span>
        <span class="tool-state">{label}</span>
        {tool.preview ? <span class="tool-preview">{tool.preview}</span> : null}
      </summary>
      <div class="tool-body">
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

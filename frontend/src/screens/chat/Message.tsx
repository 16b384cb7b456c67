// One message of the chat: the user's question with its attachments' names,
// or an answer (its earlier texts and the tool calls between them, the text
// streaming, its error, usage and actions: copy, and "Tentar de novo" on
// the last one).
import { memo } from "preact/compat";
import { useEffect, useState } from "preact/hooks";
import { ErrorNote } from "../Status";
import { Answer } from "./Answer";
import { copyText } from "./clipboard";
import { answerText, type ChatEntry } from "./session";
import { chatTexts as T } from "./texts";
import { openSettings } from "./Toolbar";
import { ToolPreview } from "./ToolPreview";

function CopyButton({ entry }: { entry: ChatEntry }) {
  const [state, setState] = useState<"idle" | "done" | "failed">("idle");
  useEffect(() => {
    if (state === "idle") return;
    const t = setTimeout(() => setState("idle"), 2000);
    return () => clearTimeout(t);
  }, [state]);
  return (
    <button
      type="button"
      class="msg-copy"
      onClick={() =>
        copyText(answerText(entry)).then(
          () => setState("done"),
          () => setState("failed"),
        )
      }
    >
      {state === "done" ? T.copied : state === "failed" ? T.copyFailed : T.copy}
    </button>
  );
}

interface MessageProps {
  entry: ChatEntry;
  // Whether the entry is the answer in progress, as it was when drawn.
  streaming: boolean;
  onAction: (t: string) => void;
  onRetry?: () => void;
}

// The session changes an entry in place, and only while it streams; the
// change that ends its streaming is its last. A finished message is drawn
// again only when its arguments change, not with every streamed piece of
// the answer after it.
export const Message = memo(
  MessageView,
  (a: MessageProps, b: MessageProps) =>
    !a.streaming && !b.streaming && a.entry === b.entry && a.onAction === b.onAction && a.onRetry === b.onRetry,
);

function MessageView({ entry, streaming, onAction, onRetry }: MessageProps) {
  if (entry.role === "user") {
    return (
      <article class="msg user" aria-label={T.you}>
        <div class="msg-text">{entry.content}</div>
        {entry.attachments && entry.attachments.length > 0 ? (
          <ul class="chips">
            {entry.attachments.map((n) => (
              <li class="chip">{n}</li>
            ))}
          </ul>
        ) : null}
      </article>
    );
  }
  const earlier = entry.earlier ?? [];
  // The texts and the tool calls in the order they came: the tools of step
  // n follow the n-th earlier text.
  const toolsOf = (step: number, last: boolean) => {
    const tools = entry.tools.filter((t) => (last ? (t.step ?? 0) >= step : (t.step ?? 0) === step));
    return tools.length > 0 ? (
      <div class="tools">
        {tools.map((t) => (
          <ToolPreview tool={t} />
        ))}
      </div>
    ) : null;
  };
  const finished = !streaming && answerText(entry) !== "";
  return (
    <article class="msg assistant" aria-label={T.assistant} data-state={entry.state} aria-busy={streaming}>
      {entry.noTools !== undefined ? (
        <ErrorNote class="msg-no-data" text={entry.noTools} words={() => T.noCompanyData} />
      ) : null}
      {earlier.map((text, i) => (
        <>
          {toolsOf(i, false)}
          <Answer text={text} onAction={onAction} />
        </>
      ))}
      {toolsOf(earlier.length, true)}
      {entry.content ? (
        <Answer text={entry.content} streaming={streaming} onAction={onAction} />
      ) : streaming ? (
        <p class="muted thinking">{T.thinking}</p>
      ) : null}
      {entry.state === "error" ? <ErrorNote text={entry.error ?? ""} openSettings={openSettings} /> : null}
      {entry.state === "stopped" ? <p class="muted">{T.stopped}</p> : null}
      {entry.usage || entry.toolCalls ? (
        <p class="usage muted">
          {entry.usage ? T.usage(entry.usage.input, entry.usage.output) : ""}
          {entry.usage && entry.toolCalls ? " · " : ""}
          {entry.toolCalls ? T.toolCount(entry.toolCalls) : ""}
        </p>
      ) : null}
      {finished || onRetry ? (
        <div class="msg-actions">
          {finished ? <CopyButton entry={entry} /> : null}
          {onRetry ? (
            <button type="button" class="msg-retry" onClick={onRetry}>
              {T.retry}
            </button>
          ) : null}
        </div>
      ) : null}
    </article>
  );
}

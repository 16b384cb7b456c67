// The chat's question form: the text (Enter sends, Shift+Enter breaks the
// line), the files attached, read when the message is sent, and Send, or
// Stop while an answer comes.
import { memo } from "preact/compat";
import { useEffect, useRef, useState } from "preact/hooks";
import { errorText } from "../../app/kelo";
import { configForCommand, type ProviderConfig } from "../../app/providerSettings";
import { ErrorNote } from "../Status";
import { activeDomain } from "../signin/session";
import { type Attachment, readAttachment } from "./attachments";
import type { ChatSession } from "./session";
import { chatTexts as T } from "./texts";

// Drawn again when its own state or its arguments change, not with every
// streamed piece of an answer.
export const Composer = memo(function Composer({
  session,
  provider,
  busy,
  draft,
  setDraft,
}: {
  session: ChatSession;
  provider: ProviderConfig;
  busy: boolean;
  draft: string;
  setDraft: (t: string) => void;
}) {
  // Read when the message is sent, as the provider chosen then takes them.
  const [files, setFiles] = useState<File[]>([]);
  const [error, setError] = useState("");
  const input = useRef<HTMLInputElement>(null);
  const area = useRef<HTMLTextAreaElement>(null);

  // Set while the files of a message are read: a second send waits for the turn.
  const reading = useRef(false);
  const send = () => {
    if (busy || reading.current) return;
    if (draft.trim() === "" && files.length === 0) return;
    const [text, picked, config] = [draft, files, configForCommand(provider)];
    setDraft("");
    setFiles([]);
    const start = async () => {
      let attachments: Attachment[];
      reading.current = true;
      try {
        attachments = await Promise.all(picked.map((f) => readAttachment(f, config.type)));
      } catch (e) {
        // Nothing is lost: the message and its files are back in the form.
        setError(errorText(e));
        setDraft(text);
        setFiles(picked);
        return;
      } finally {
        reading.current = false;
      }
      setError("");
      await session.send({ text, domain: activeDomain(), provider: config, attachments });
    };
    void start();
  };

  const pick = (list: FileList | null) => {
    if (!list) return;
    const chosen = Array.from(list);
    setFiles((f) => [...f, ...chosen]);
    setError("");
    if (input.current) input.current.value = "";
  };

  useEffect(() => area.current?.focus(), []);

  return (
    <form
      class="composer"
      onSubmit={(e) => {
        e.preventDefault();
        send();
      }}
    >
      {files.length > 0 ? (
        <ul class="chips">
          {files.map((f, i) => (
            <li class="chip">
              {f.name}
              <button
                type="button"
                class="chip-remove"
                aria-label={T.removeAttachment + f.name}
                onClick={() => setFiles(files.filter((_, j) => j !== i))}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      {error ? <ErrorNote text={error} /> : null}
      <div class="composer-row">
        <button type="button" class="attach" title={T.attach} onClick={() => input.current?.click()}>
          {T.attachShort}
        </button>
        <input ref={input} type="file" multiple hidden onChange={(e) => pick((e.target as HTMLInputElement).files)} />
        <textarea
          ref={area}
          rows={2}
          value={draft}
          placeholder={T.placeholder}
          aria-label={T.placeholder}
          onInput={(e) => setDraft((e.target as HTMLTextAreaElement).value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
              e.preventDefault();
              send();
            }
          }}
        />
        {busy ? (
          <button type="button" class="danger stop" title={T.stopHint} onClick={() => session.stop()}>
            {T.stop}
          </button>
        ) : (
          <button type="submit" class="primary send">
            {T.send}
          </button>
        )}
      </div>
    </form>
  );
});

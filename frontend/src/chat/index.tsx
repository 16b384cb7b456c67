// The chat screen: the conversation's messages with streamed answers, tool
// previews and usage; the domain, provider and model choice; the composer
// with attachments. Enter sends, Shift+Enter breaks the line, Escape stops.
import { memo } from "preact/compat";
import type { ComponentChildren } from "preact";
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { explainError } from "../app/errors";
import { errorText, invoke } from "../app/kelo";
import {
  configForCommand,
  loadProviderConfig,
  onProviderChange,
  PROVIDERS,
  type ProviderConfig,
  providerForm,
  setProviderForm,
} from "../app/providerSettings";
import { navigate } from "../app/router";
import { createStore, useStore } from "../app/store";
import { SigninNeeded } from "../app/SigninNeeded";
import { ConversationList } from "../screens/conversations";
import { ErrorNote } from "../screens/Status";
import { activeDomain, chooseDomain, useSession as useAccount } from "../screens/signin/session";
import { Answer, SHOWN_CHARS, shownPart } from "./Answer";
import { type Attachment, readAttachment } from "./attachments";
import { copyText } from "./clipboard";
import { answerText, ChatSession, type ChatEntry } from "./session";
import { chatTexts as T } from "./texts";
import { ToolPreview } from "./ToolPreview";

let shared: ChatSession | null = null;
let attaching: Promise<void> | null = null;

// The one conversation of the window; it lives on while other screens show.
export function chatSession(): ChatSession {
  if (!shared) shared = new ChatSession();
  return shared;
}

function useSession(): ChatSession {
  const s = chatSession();
  const [, setTick] = useState(0);
  useEffect(() => s.subscribe(() => setTick((n) => n + 1)), [s]);
  return s;
}

// Drawn again when its own state or its arguments change, not with every
// streamed piece of an answer.
const Toolbar = memo(function Toolbar({
  session,
  provider,
  busy,
}: {
  session: ChatSession;
  provider: ProviderConfig;
  busy: boolean;
}) {
  // The account's domain choice: the same one the account screen shows.
  const { domains, domain } = useAccount();
  const [domainError, setDomainError] = useState("");
  const [models, setModels] = useState<[string, string][]>([]);
  const [modelState, setModelState] = useState<{ loading: boolean; error: string }>({ loading: false, error: "" });

  // The list follows the provider and where it is reached, not the chosen model.
  const latest = useRef(provider);
  latest.current = provider;
  useEffect(() => {
    if (provider.type === "none") {
      setModels([]);
      return;
    }
    let alive = true;
    setModelState({ loading: true, error: "" });
    invoke("list_provider_models", { providerConfig: configForCommand(latest.current) }).then(
      (list) => {
        if (!alive) return;
        setModels(Array.isArray(list) ? list : []);
        setModelState({ loading: false, error: "" });
      },
      (e) => alive && setModelState({ loading: false, error: errorText(e) }),
    );
    return () => {
      alive = false;
    };
  }, [provider.type, provider.apiKey, provider.ollamaUrl, provider.lmStudioUrl]);

  const [saveError, setSaveError] = useState("");
  const change = (c: ProviderConfig) =>
    setProviderForm(c, true).then(
      () => setSaveError(""),
      (e) => setSaveError(errorText(e)),
    );

  return (
    <div class="chat-toolbar">
      <label class="inline">
        <span>{T.domain}</span>
        <select
          value={domain}
          onChange={(e) =>
            chooseDomain((e.target as HTMLSelectElement).value).then(
              () => setDomainError(""),
              (err) => setDomainError(errorText(err)),
            )
          }
        >
          {domains.length === 0 || !domains.some((d) => d.name === domain) ? (
            <option value={domain}>{domain || T.domainNone}</option>
          ) : null}
          {domains.map((d) => (
            <option value={d.name}>{d.label}</option>
          ))}
        </select>
      </label>
      <label class="inline">
        <span>{T.provider}</span>
        <select
          value={provider.type}
          onChange={(e) => change({ ...provider, type: (e.target as HTMLSelectElement).value, model: "" })}
        >
          {provider.type === "none" ? <option value="none">—</option> : null}
          {PROVIDERS.filter((p) => p.kind !== "none").map((p) => (
            <option value={p.type}>{p.label}</option>
          ))}
        </select>
      </label>
      <label class="inline">
        <span>{T.model}</span>
        <select
          value={provider.model ?? ""}
          disabled={provider.type === "none"}
          onChange={(e) => change({ ...provider, model: (e.target as HTMLSelectElement).value })}
        >
          <option value="">{T.modelDefault}</option>
          {provider.model && !models.some(([id]) => id === provider.model) ? (
            <option value={provider.model}>{provider.model}</option>
          ) : null}
          {models.map(([id, label]) => (
            <option value={id}>{label}</option>
          ))}
        </select>
      </label>
      <button type="button" onClick={() => session.open(null)} disabled={busy}>
        {T.newConversation}
      </button>
      <div class="chat-toolbar-notes" aria-live="polite">
        {modelState.loading ? <span class="muted">{T.modelsLoading}</span> : null}
        {modelState.error ? (
          <ErrorNote
            text={modelState.error}
            class="compact"
            words={(t) => T.modelsFailed + explainError(t).sentence}
            openSettings={openSettings}
          />
        ) : null}
        {[domainError, saveError].map((e) => (e ? <ErrorNote text={e} class="compact" /> : null))}
      </div>
    </div>
  );
});

const openSettings = () => navigate("settings");

// An answer's Markdown as words to read out: without the visual blocks'
// data, table rules and the marks of emphasis, headings and quotes.
export function spokenText(markdown: string): string {
  return markdown
    .replace(/```kelo-block[\s\S]*?(```|$)/g, " ")
    .replace(/^\s*\|?[\s:|-]+\|[\s:|-]*$/gm, " ")
    .replace(/[*_#>`|]+/g, " ")
    .replace(/\s+/g, " ")
    .trim();
}

// What the polite live region says: a turn's answer once, when it ends (not
// every streamed piece), or that it was stopped. Answers of a reopened
// conversation are not read out.
function useAnnouncement(session: ChatSession): string {
  const [text, setText] = useState("");
  const watching = useRef<number | null>(null);
  const last = session.entries.at(-1);
  const key = last && last.role === "assistant" ? last.key : null;
  const state = last?.state;
  useEffect(() => {
    if (!last || key === null) return;
    if (state === "streaming") {
      watching.current = key;
      return;
    }
    if (watching.current !== key) return;
    watching.current = null;
    if (state === "done") setText(T.answered + spokenText(shownPart(answerText(last), SHOWN_CHARS)));
    else if (state === "stopped") setText(T.stopped);
  }, [key, state, last]);
  return text;
}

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
const Message = memo(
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

// Drawn again when its own state or its arguments change, not with every
// streamed piece of an answer.
const Composer = memo(function Composer({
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

// The saved conversations beside the chat, drawn again when the chat shows or
// saves another, not with every streamed piece of an answer.
const SideList = memo(ConversationList);

// The scrolled list of messages. It keeps the newest text in view unless the
// user scrolled up: when the messages or the list change size, it scrolls to
// the end after the engine has laid the page out for the frame, so a streamed
// frame's render does not force a layout of its own.
//
// The scroll event of the list's own move arrives a frame later, measured
// against that frame's content: when a block grew the answer in between, the
// list is no longer at its end without the user having moved it. Only a move
// above the place the list itself scrolled to lets the newest text go.
function MessageList({ children }: { children: ComponentChildren }) {
  const list = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const pinned = useRef(true);
  const placed = useRef(0);
  useEffect(() => {
    const el = list.current;
    if (!el || !content.current || typeof ResizeObserver !== "function") return;
    const follow = new ResizeObserver(() => {
      if (!pinned.current) return;
      el.scrollTop = el.scrollHeight;
      placed.current = el.scrollTop;
    });
    follow.observe(el);
    follow.observe(content.current);
    return () => follow.disconnect();
  }, []);
  return (
    <div
      class="messages"
      ref={list}
      onScroll={(e) => {
        const el = e.currentTarget as HTMLDivElement;
        const atEnd = el.scrollHeight - el.scrollTop - el.clientHeight < 40;
        pinned.current = atEnd || (pinned.current && el.scrollTop >= placed.current);
      }}
    >
      <div class="messages-content" ref={content}>
        {children}
      </div>
    </div>
  );
}

// The question being typed: kept while another screen is shown.
const typedQuestion = createStore("");

function focusQuestion() {
  document.querySelector<HTMLTextAreaElement>(".chat form.composer textarea")?.focus();
}

export function ChatScreen({ conversationId }: { conversationId?: string }) {
  const session = useSession();
  const [provider, setProvider] = useState<ProviderConfig>(providerForm());
  const [openState, setOpenState] = useState<{ loading: boolean; error: string }>({ loading: false, error: "" });
  const draft = useStore(typedQuestion);
  const setDraft = typedQuestion.set;

  useEffect(() => {
    if (!attaching) attaching = session.attach().catch(() => {});
    setProvider(providerForm());
    void loadProviderConfig();
    return onProviderChange(setProvider);
  }, [session]);

  useEffect(() => {
    // Without an id the screen shows the conversation in progress.
    if (conversationId === undefined || conversationId === session.conversationId) return;
    setOpenState({ loading: true, error: "" });
    session.open(conversationId).then(
      () => setOpenState({ loading: false, error: "" }),
      (e) =>
        setOpenState({
          loading: false,
          error: e instanceof Error && e.message === "not found" ? T.notFound : errorText(e),
        }),
    );
  }, [session, conversationId]);

  // After an action card's button or "Tentar de novo" the user goes on
  // typing: the focus goes back to the question's field.
  const onAction = useCallback((text: string) => {
    typedQuestion.set(text);
    focusQuestion();
  }, []);
  const retry = () => {
    void session.retry({ domain: activeDomain(), provider: configForCommand(provider) });
    focusQuestion();
  };
  const { session: account } = useAccount();
  const announce = useAnnouncement(session);

  if (!account)
    return (
      <section class="screen chat" aria-labelledby="chat-title">
        <h2 id="chat-title" class="visually-hidden">
          {T.title}
        </h2>
        {account === undefined ? (
          <p class="busy-line muted" role="status">
            {T.restoring}
          </p>
        ) : (
          <SigninNeeded what={T.needsCompany} />
        )}
      </section>
    );

  return (
    <section
      class="screen chat"
      aria-labelledby="chat-title"
      onKeyDown={(e) => {
        if (e.key === "Escape" && session.busy) {
          e.preventDefault();
          session.stop();
        }
      }}
    >
      <SideList current={session.conversationId} refresh={session.saves} />
      <div class="chat-main">
        <h2 id="chat-title" class="visually-hidden">
          {T.title}
        </h2>
        <Toolbar session={session} provider={provider} busy={session.busy} />
        <MessageList>
          {openState.loading ? <p class="muted">{T.loading}</p> : null}
          {openState.error ? <ErrorNote text={openState.error} /> : null}
          {!openState.loading && session.entries.length === 0 ? <p class="muted empty">{T.empty}</p> : null}
          {session.entries.map((e, i) => (
            <Message
              key={e.key}
              entry={e}
              streaming={e.state === "streaming"}
              onAction={onAction}
              onRetry={i === session.entries.length - 1 && session.canRetry ? retry : undefined}
            />
          ))}
          {session.saveError ? (
            <ErrorNote text={session.saveError} words={(t) => T.saveFailed + explainError(t).sentence} />
          ) : null}
        </MessageList>
        {provider.type === "none" ? (
          <div class="chat-notice" id="no-provider" role="status">
            <p>{T.noProvider}</p>
            <button type="button" class="primary" onClick={() => navigate("settings")}>
              {T.openSettings}
            </button>
          </div>
        ) : null}
        <Composer session={session} provider={provider} busy={session.busy} draft={draft} setDraft={setDraft} />
        <div class="visually-hidden" aria-live="polite" id="chat-announce">
          {announce}
        </div>
      </div>
    </section>
  );
}

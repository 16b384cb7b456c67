// The chat screen: the conversation's messages with streamed answers, tool
// previews and usage; the domain, provider and model choice; the composer
// with attachments. Enter sends, Shift+Enter breaks the line, Escape stops.
import { memo } from "preact/compat";
import { useCallback, useEffect, useState } from "preact/hooks";
import { explainError } from "../../app/errors";
import { errorText } from "../../app/kelo";
import {
  configForCommand,
  loadProviderConfig,
  onProviderChange,
  type ProviderConfig,
  providerForm,
} from "../../app/providerSettings";
import { navigate } from "../../app/router";
import { useStore } from "../../app/store";
import { SigninNeeded } from "../../app/SigninNeeded";
import { ConversationList } from "../conversations";
import { ErrorNote } from "../Status";
import { activeDomain, useSession as useAccount } from "../signin/session";
import { useAnnouncement } from "./announce";
import { Composer } from "./Composer";
import { typedQuestion } from "./typedQuestion";
import { Message } from "./Message";
import { MessageList } from "./MessageList";
import { ChatSession } from "./session";
import { chatTexts as T } from "./texts";
import { Toolbar } from "./Toolbar";

export { spokenText } from "./announce";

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

// The saved conversations beside the chat, drawn again when the chat shows or
// saves another, not with every streamed piece of an answer.
const SideList = memo(ConversationList);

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

// The mail assistant: an AI draft of a reply or a new message, a kanban
// card suggested for a message, and a message linked to a card or a
// request, or attached to a card or a conversation message. The AI provider
// is the one chosen in the settings (app/providerSettings), as the chat uses it.
import { useEffect, useState } from "preact/hooks";
import { errorText, invoke } from "../../app/kelo";
import { usePassingText } from "../../app/passing";
import { loadProviderConfig, providerConfig, type ProviderConfig } from "../../app/providerSettings";
import type { CardSuggestion, MailDraftRequestInput, MailMessage } from "../../app/native/commands";
import { ErrorLine } from "../ErrorLine";
import { keyOf } from "./api";
import { bodyWithDraft, ownText } from "./format";
import { mailTexts as T } from "./texts";

export type DraftMode = MailDraftRequestInput["mode"];

async function provider(): Promise<ProviderConfig> {
  await loadProviderConfig();
  const cfg = providerConfig();
  if (cfg.type === "none") throw new Error(T.aiNoProvider);
  return cfg;
}

function aiSource(m: MailMessage) {
  return { from: m.summary.from, subject: m.summary.subject, date: m.summary.date, text: m.text };
}

// Below the compose body: an instruction and a button that puts the AI's
// draft in place of the text above the signature and the quoted original
// (`below`: they stay),
// and a button that brings back the body as it was before the draft.
export function AiDraft(props: {
  mode: DraftMode;
  source: MailMessage | null;
  senderName: string;
  below: string[];
  body: string;
  setBody: (b: string) => void;
}) {
  const [instruction, setInstruction] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [before, setBefore] = useState<string | null>(null);
  const draft = async () => {
    setBusy(true);
    setError("");
    try {
      const r = await invoke("mail_ai_draft", {
        providerConfig: await provider(),
        request: {
          mode: props.mode,
          instruction,
          source: props.source ? aiSource(props.source) : null,
          sender_name: props.senderName,
          current_body: ownText(props.body, props.below),
          locale: "pt-BR",
        },
      });
      setBefore(props.body);
      props.setBody(bodyWithDraft(props.body, r.body, props.below));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div class="mail-ai">
      <label for="compose-ai">{T.aiInstruction}</label>
      <div class="mail-form-row">
        <input
          id="compose-ai"
          value={instruction}
          onInput={(e) => setInstruction((e.currentTarget as HTMLInputElement).value)}
        />
        <button type="button" id="compose-ai-draft" onClick={draft} disabled={busy}>
          {busy ? T.aiWorking : T.aiDraft}
        </button>
        {before !== null && !busy ? (
          <button
            type="button"
            id="compose-ai-restore"
            onClick={() => {
              props.setBody(before);
              setBefore(null);
            }}
          >
            {T.aiRestore}
          </button>
        ) : null}
      </div>
      <ErrorLine text={error} />
    </div>
  );
}

type Tool = "" | "suggest" | "linkCard" | "linkRequest" | "attachCard" | "attachMessage";

// The assistant's tools for an opened message.
export function MessageTools({ message }: { message: MailMessage }) {
  const [tool, setTool] = useState<Tool>("");
  const [fields, setFields] = useState<Record<string, string>>({});
  const [busy, setBusy] = useState(false);
  const [status, setStatus, clearStatus] = usePassingText();
  const [error, setError] = useState("");
  const [suggestion, setSuggestion] = useState<CardSuggestion | null>(null);
  const f = (k: string) => fields[k] || "";
  const s = message.summary;
  // What was done to the message before is no note beside another one.
  useEffect(clearStatus, [message, clearStatus]);

  const run = async (step: () => Promise<string>) => {
    setBusy(true);
    setError("");
    clearStatus();
    try {
      setStatus(await step());
    } catch (e) {
      clearStatus();
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const act: Record<Exclude<Tool, "">, () => Promise<string>> = {
    suggest: async () => {
      const r = await invoke("mail_ai_suggest_card", {
        providerConfig: await provider(),
        request: { source: aiSource(message), boards: [], locale: "pt-BR", kanban_id: f("kanban") || null },
      });
      setSuggestion(r);
      return "";
    },
    linkCard: async () => {
      await invoke("mail_link_card", {
        link: {
          message_id: message.message_id,
          account_id: s.account_id,
          kanban_id: f("kanban"),
          card_id: f("card"),
          title: s.subject,
          created_at: "",
        },
      });
      return T.linked;
    },
    linkRequest: async () => {
      await invoke("mail_link_request", {
        link: {
          message_id: message.message_id,
          account_id: s.account_id,
          kanban_id: f("kanban"),
          kanban_name: f("kanbanName"),
          thread_id: f("thread"),
          supervisors: [],
          title: s.subject,
          created_at: "",
        },
      });
      return T.linked;
    },
    attachCard: async () => {
      await invoke("mail_attach_to_card", { ...keyOf(s), cardId: f("card") });
      return T.attached;
    },
    attachMessage: async () => {
      await invoke("mail_attach_to_message", { ...keyOf(s), messageDocId: f("messageDoc") });
      return T.attached;
    },
  };

  const inputs: Record<Exclude<Tool, "">, [string, string][]> = {
    suggest: [["kanban", T.boardId]],
    linkCard: [
      ["kanban", T.boardId],
      ["card", T.cardId],
    ],
    linkRequest: [
      ["kanban", T.boardId],
      ["kanbanName", T.boardName],
      ["thread", T.threadId],
    ],
    attachCard: [["card", T.cardId]],
    attachMessage: [["messageDoc", T.messageDocId]],
  };
  const labels: Record<Exclude<Tool, "">, string> = {
    suggest: T.suggestCard,
    linkCard: T.linkCard,
    linkRequest: T.linkRequest,
    attachCard: T.attachCard,
    attachMessage: T.attachMessage,
  };

  return (
    <details class="mail-tools">
      <summary>{T.ai}</summary>
      <div class="mail-form-row">
        {(Object.keys(labels) as Exclude<Tool, "">[]).map((t) => (
          <button type="button" aria-pressed={tool === t} onClick={() => setTool(t)}>
            {labels[t]}
          </button>
        ))}
      </div>
      {tool ? (
        <form
          class="mail-form-row"
          onSubmit={(e) => {
            e.preventDefault();
            void run(act[tool]);
          }}
        >
          {inputs[tool].map(([k, label]) => (
            <span class="mail-field">
              <label for={`tool-${k}`}>{label}</label>
              <input
                id={`tool-${k}`}
                value={f(k)}
                onInput={(e) => setFields({ ...fields, [k]: (e.currentTarget as HTMLInputElement).value })}
              />
            </span>
          ))}
          <button type="submit" class="primary" disabled={busy}>
            {busy ? T.aiWorking : T.run}
          </button>
        </form>
      ) : null}
      {suggestion && tool === "suggest" ? (
        <div class="mail-suggestion" aria-label={T.suggestion}>
          <strong>{suggestion.title}</strong>
          <p>{T.acceptance}</p>
          <pre>{suggestion.acceptance_criteria}</pre>
        </div>
      ) : null}
      {status ? <p role="status">{status}</p> : null}
      <ErrorLine text={error} />
    </details>
  );
}

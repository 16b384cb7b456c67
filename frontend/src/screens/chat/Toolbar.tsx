// The chat's toolbar: the account's domain, the provider and its model
// (the models listed as the provider is reached), and a new conversation;
// what failed of them in a compact note under it.
import { memo } from "preact/compat";
import { useEffect, useRef, useState } from "preact/hooks";
import { explainError } from "../../app/errors";
import { errorText, invoke } from "../../app/kelo";
import { configForCommand, PROVIDERS, type ProviderConfig, setProviderForm } from "../../app/providerSettings";
import { navigate } from "../../app/router";
import { ErrorNote } from "../Status";
import { chooseDomain, useSession as useAccount } from "../signin/session";
import type { ChatSession } from "./session";
import { chatTexts as T } from "./texts";

export const openSettings = () => navigate("settings");

// Drawn again when its own state or its arguments change, not with every
// streamed piece of an answer.
export const Toolbar = memo(function Toolbar({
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

  // The list follows the provider and where it is reached, not the chosen
  // model; a list that failed is asked again by "Tentar de novo" and once
  // the model server has answered a question.
  const latest = useRef(provider);
  latest.current = provider;
  const [attempt, setAttempt] = useState(0);
  const failed = useRef(false);
  failed.current = modelState.error !== "";
  const wasBusy = useRef(busy);
  useEffect(() => {
    const ended = wasBusy.current && !busy;
    wasBusy.current = busy;
    if (ended && failed.current && session.entries.at(-1)?.state === "done") setAttempt((n) => n + 1);
  }, [busy, session]);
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
  }, [provider.type, provider.apiKey, provider.ollamaUrl, provider.lmStudioUrl, attempt]);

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
            retry={() => setAttempt((n) => n + 1)}
          />
        ) : null}
        {[domainError, saveError].map((e) => (e ? <ErrorNote text={e} class="compact" /> : null))}
      </div>
    </div>
  );
});

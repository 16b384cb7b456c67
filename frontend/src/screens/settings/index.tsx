// The settings: the AI provider (type, key, address, model list and the
// provider check with its hints), the command-line agents' paths, and the
// updater's check and install.
import { useEffect, useState } from "preact/hooks";
import type { UpdateInfo } from "../../app/commands";
import { errorText, invoke } from "../../app/kelo";
import type { ProviderCheckResult } from "../../app/native/commands";
import { ErrorLine } from "../ErrorLine";
import { useAction } from "../action";
import { Field } from "../Field";
import { ErrorNote, Status } from "../Status";
import { explainCheck } from "../../app/errors";
import { errorTexts } from "../../app/texts";
import "../screens.css";
import {
  AGENTS,
  loadProviderConfig,
  PROVIDERS,
  type ProviderConfig,
  providerForm,
  providerKind,
  configForCommand,
  onProviderChange,
  providerKeyError,
  setProviderForm,
} from "../../app/providerSettings";
import { hintTexts, settingsTexts as T } from "./texts";

type ModelPair = [string, string];

// The form's values and their change: every edit takes effect at once (the
// commands and the chat use it); `persist` also writes it, and a failed
// write is shown.
function useProviderForm(): [ProviderConfig, (next: ProviderConfig, persist: boolean) => void, string] {
  const [form, setForm] = useState(providerForm());
  const [saveError, setSaveError] = useState("");
  useEffect(() => {
    setForm(providerForm());
    void loadProviderConfig();
    return onProviderChange(setForm);
  }, []);
  const change = (next: ProviderConfig, persist: boolean) => {
    setProviderForm(next, persist).then(
      () => persist && setSaveError(""),
      (e) => setSaveError(errorText(e)),
    );
  };
  return [form, change, saveError];
}

// A check that did not pass: what its kind means and what to do, the
// check's own message under "Detalhes".
function FailedCheck(props: { result: ProviderCheckResult }) {
  const { sentence, details } = explainCheck(props.result.kind, props.result.message);
  return (
    <div class="check-failed">
      <p>
        <strong>{T.kinds[props.result.kind] ?? props.result.kind}</strong>
        {": "}
        {sentence}
      </p>
      {details && (
        <details class="error-details">
          <summary>{errorTexts.details}</summary>
          <pre class="check-message">{details}</pre>
        </details>
      )}
    </div>
  );
}

function CheckResult(props: { result: ProviderCheckResult }) {
  const { result } = props;
  const hint = result.hint;
  const open = useAction();
  return (
    <div
      class="check-result"
      id="provider-check-result"
      data-ok={String(result.ok)}
      data-kind={result.kind}
      role="status"
    >
      {result.ok ? (
        <p>
          <strong>{T.kinds[result.kind] ?? result.kind}</strong>
          {": "}
          <span class="check-message">{result.message}</span>
        </p>
      ) : (
        <FailedCheck result={result} />
      )}
      {hint && (
        <div class="hint">
          {hint.command && (
            <>
              <p>{T.runIn(hint.shell)}</p>
              <pre>
                <code>{hint.command}</code>
              </pre>
            </>
          )}
          {hintTexts[hint.note] && <p>{hintTexts[hint.note]}</p>}
          {hint.docsUrl && (
            <button type="button" onClick={() => void open.run(() => invoke("open_external", { url: hint.docsUrl }))}>
              {hintTexts[hint.docsLabel] ?? hint.docsUrl}
            </button>
          )}
          <Status action={open} progress={T.working} />
        </div>
      )}
    </div>
  );
}

interface FormProps {
  form: ProviderConfig;
  change(next: ProviderConfig, persist: boolean): void;
}

function ProviderSection(props: FormProps) {
  const { form, change } = props;
  const kind = providerKind(form.type);
  const [models, setModels] = useState<ModelPair[] | null>(null);
  const [check, setCheck] = useState<ProviderCheckResult | null>(null);
  const [forceRefresh, setForceRefresh] = useState(false);
  const listing = useAction();
  const checking = useAction();
  const edit = (patch: Partial<ProviderConfig>, persist: boolean) => change({ ...form, ...patch }, persist);
  const text = (e: Event) => (e.target as HTMLInputElement).value;

  const onType = (type: string) => {
    setModels(null);
    setCheck(null);
    listing.clear();
    checking.clear();
    edit({ type, model: "" }, true);
  };
  const onList = () =>
    void listing.run(async () => {
      setModels(null);
      setModels(await invoke("list_provider_models", { providerConfig: configForCommand(form) }));
    });
  const onCheck = () =>
    void checking.run(async () => {
      setCheck(null);
      setCheck(await invoke("check_provider", { providerConfig: configForCommand(form), forceRefresh }));
    });

  return (
    <section class="card" aria-labelledby="provider-title">
      <h3 id="provider-title">{T.provider}</h3>
      <div class="field">
        <label for="provider-type">{T.type}</label>
        <select id="provider-type" value={form.type} onChange={(e) => onType((e.target as HTMLSelectElement).value)}>
          {PROVIDERS.map((p) => (
            <option value={p.type}>{p.label}</option>
          ))}
        </select>
      </div>
      {kind === "key" && (
        <div class="field">
          <label for="provider-key">{T.apiKey}</label>
          <input
            id="provider-key"
            type="password"
            autocomplete="off"
            spellcheck={false}
            value={form.apiKey ?? ""}
            onInput={(e) => edit({ apiKey: text(e) }, false)}
            onChange={(e) => edit({ apiKey: text(e) }, true)}
          />
          <span class="muted">{T.apiKeyHelp}</span>
          <ErrorLine text={providerKeyError()} />
        </div>
      )}
      {kind === "local" && (
        <Field
          id="provider-address"
          label={form.type === "ollama" ? T.ollamaUrl : T.lmStudioUrl}
          type="url"
          placeholder={T.defaultAddress}
          value={(form.type === "ollama" ? form.ollamaUrl : form.lmStudioUrl) ?? ""}
          set={(v) => edit(form.type === "ollama" ? { ollamaUrl: v } : { lmStudioUrl: v }, false)}
          onChange={(e) => {
            const v = (e.target as HTMLInputElement).value;
            edit(form.type === "ollama" ? { ollamaUrl: v } : { lmStudioUrl: v }, true);
          }}
        />
      )}
      {kind !== "none" && (
        <>
          <div class="row">
            <div class="field grow">
              <label for="provider-model">{T.model}</label>
              <input
                id="provider-model"
                list="provider-models"
                placeholder={T.modelDefault}
                spellcheck={false}
                autocomplete="off"
                aria-describedby="provider-model-help"
                value={form.model ?? ""}
                onInput={(e) => edit({ model: text(e) }, false)}
                onChange={(e) => edit({ model: text(e) }, true)}
              />
              <datalist id="provider-models">
                {(models ?? []).map(([id, label]) => (
                  <option value={id}>{label === id ? id : label}</option>
                ))}
              </datalist>
            </div>
            <button type="button" id="load-models" disabled={listing.busy} onClick={onList}>
              {T.loadModels}
            </button>
          </div>
          <p class="muted" id="provider-model-help">
            {T.modelHelp}
          </p>
          <Status action={listing} progress={T.loadingModels} id="models-status" />
          {models && models.length === 0 && <p class="muted">{T.noModels}</p>}
          {models && models.length > 0 && (
            <p class="muted" id="models-found" role="status">
              {T.modelsFound(models.length)}
            </p>
          )}
        </>
      )}
      <div class="row">
        <button type="button" id="check-provider" class="primary" disabled={checking.busy} onClick={onCheck}>
          {T.check}
        </button>
        {kind === "agent" && (
          <label class="check">
            <input
              type="checkbox"
              checked={forceRefresh}
              onChange={(e) => setForceRefresh((e.target as HTMLInputElement).checked)}
            />
            {T.forceRefresh}
          </label>
        )}
      </div>
      <Status action={checking} progress={T.checking} id="check-status" />
      {check && <CheckResult result={check} />}
    </section>
  );
}

function AgentPaths(props: FormProps) {
  const { form, change } = props;
  const setPath = (id: string, path: string, persist: boolean) =>
    change({ ...form, cliPaths: { ...(form.cliPaths ?? {}), [id]: path } }, persist);
  return (
    <details class="card advanced" id="advanced">
      <summary>
        <h3 id="agents-title">{T.advanced}</h3>
      </summary>
      <h4>{T.agents}</h4>
      <p class="muted">{T.agentsHelp}</p>
      <div class="paths">
        {AGENTS.map((a) => (
          <>
            <label for={"path-" + a.type}>{a.label}</label>
            <input
              id={"path-" + a.type}
              aria-label={T.agentPath(a.label)}
              spellcheck={false}
              value={form.cliPaths?.[a.type] ?? ""}
              onInput={(e) => setPath(a.type, (e.target as HTMLInputElement).value, false)}
              onChange={(e) => setPath(a.type, (e.target as HTMLInputElement).value, true)}
            />
          </>
        ))}
      </div>
    </details>
  );
}

// The updater's own texts (its "Detalhes") in a sentence that says what failed.
function checkWords(text: string): string {
  if (/^não foi possível buscar o manifesto/.test(text)) return T.updateUnreachable;
  if (/^o servidor de atualização respondeu/.test(text)) return T.updateRefused;
  if (/manifesto/.test(text)) return T.updateUnreadable;
  if (/endereço de atualização/.test(text)) return T.updateNotConfigured;
  return T.updateCheckFailed;
}

function installWords(text: string): string {
  if (/^[A-ZÀ-Ý]/.test(text)) return text; // the native side's own sentence
  if (/^já há uma atualização/.test(text)) return T.updateBusy;
  if (/^o servidor do pacote respondeu|^o download do pacote falhou/.test(text)) return T.updateDownloadFailed;
  if (/assinad|assinatura/.test(text)) return T.updateBadSignature;
  return T.updateInstallFailed;
}

function Updates() {
  const [update, setUpdate] = useState<UpdateInfo | null | undefined>(undefined);
  const [installed, setInstalled] = useState(false);
  const checking = useAction();
  const installing = useAction();
  const restarting = useAction();
  const onCheck = () =>
    void checking.run(async () => {
      setUpdate(undefined);
      setInstalled(false);
      setUpdate(await invoke("plugin:updater|check"));
    });
  const onInstall = () =>
    void installing.run(async () => {
      await invoke("plugin:updater|download_and_install");
      setInstalled(true);
    });
  return (
    <section class="card" aria-labelledby="updates-title">
      <h3 id="updates-title">{T.updates}</h3>
      <div class="actions">
        <button type="button" id="check-update" disabled={checking.busy || installing.busy} onClick={onCheck}>
          {T.checkUpdate}
        </button>
      </div>
      <Status action={checking} progress={T.checkingUpdate} id="update-status" words={checkWords} />
      {update === null && (
        <p class="ok" role="status" id="update-result">
          {T.upToDate}
        </p>
      )}
      {update && (
        <div id="update-result">
          <p role="status">{T.available(update.version, update.currentVersion)}</p>
          {update.body && <p class="notes">{update.body}</p>}
          {!installed && (
            <button type="button" class="primary" disabled={installing.busy} onClick={onInstall}>
              {T.install}
            </button>
          )}
          <Status action={installing} progress={T.installing} words={installWords} />
          {installed && (
            <>
              <p class="ok" role="status">
                {T.installed}
              </p>
              <button
                type="button"
                class="primary"
                disabled={restarting.busy}
                onClick={() => void restarting.run(() => invoke("plugin:process|restart"))}
              >
                {T.restart}
              </button>
              <Status action={restarting} progress={T.working} />
            </>
          )}
        </div>
      )}
    </section>
  );
}

export function SettingsScreen() {
  const [form, change, saveError] = useProviderForm();
  return (
    <section class="screen kscreen settings" aria-labelledby="settings-title">
      <h2 id="settings-title">{T.title}</h2>
      {saveError && <ErrorNote text={saveError} />}
      <div class="columns">
        <div class="column">
          <ProviderSection form={form} change={change} />
        </div>
        <div class="column">
          <AgentPaths form={form} change={change} />
          <Updates />
        </div>
      </div>
    </section>
  );
}

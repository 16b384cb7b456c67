// The user's choice of model provider, one shared copy for the chat and the
// settings screen: every command that needs a model receives
// providerConfig(), and readers follow edits with onProviderChange().
// The choice is kept in the page's settings file without the API key; the
// key of each provider type lives in the desktop keyring, read through
// provider_key_get when the chosen type uses one and written through
// provider_key_set when the form is saved, so no secret reaches the file.
import { errorText, invoke } from "./kelo";
import { NATIVE_PROVIDERS } from "./native/providers";
import { createStore } from "./store";

export interface ProviderConfig {
  type: string;
  apiKey?: string;
  model?: string;
  ollamaUrl?: string;
  lmStudioUrl?: string;
  cliPaths?: Record<string, string>;
  // The model last chosen with each other type, taken up again when the
  // choice goes back to it (kept in the settings file, never sent).
  models?: Record<string, string>;
}

export interface ProviderChoice {
  type: string;
  label: string;
  kind: "none" | "key" | "local" | "agent";
  // Reads attached PDFs and images itself, from files the app saves for it
  // (the native catalogues' files form); every other provider gets names.
  readsFiles: boolean;
}

// No provider, then those of the native catalogues in their order (an HTTP
// provider without an API key is a local server).
export const PROVIDERS: ProviderChoice[] = [
  { type: "none", label: "Nenhum", kind: "none", readsFiles: false },
  ...NATIVE_PROVIDERS.map((p): ProviderChoice => ({
    type: p.type,
    label: p.label,
    kind: p.agent ? "agent" : p.usesApiKey ? "key" : "local",
    readsFiles: p.attachments === "files",
  })),
];

export const AGENTS = PROVIDERS.filter((p) => p.kind === "agent");

export function providerKind(type: string): ProviderChoice["kind"] {
  return PROVIDERS.find((p) => p.type === type)?.kind ?? "none";
}

// The form's values as the commands take them: blank texts are left out,
// the key goes only with the providers that use one, the address only with
// its local server, and the agents' paths are trimmed (blank ones dropped).
export function configForCommand(form: ProviderConfig): ProviderConfig {
  const out: ProviderConfig = { type: form.type };
  const kind = providerKind(form.type);
  const given = (v: string | undefined) => (v !== undefined && v.trim() !== "" ? v.trim() : undefined);
  if (kind === "key" && form.apiKey) out.apiKey = form.apiKey;
  const model = given(form.model);
  if (model && kind !== "none") out.model = model;
  if (form.type === "ollama" && given(form.ollamaUrl)) out.ollamaUrl = given(form.ollamaUrl);
  if (form.type === "lm_studio" && given(form.lmStudioUrl)) out.lmStudioUrl = given(form.lmStudioUrl);
  const paths: Record<string, string> = {};
  for (const [id, path] of Object.entries(form.cliPaths ?? {})) if (given(path)) paths[id] = given(path)!;
  if (Object.keys(paths).length) out.cliPaths = paths;
  return out;
}

// What goes to the settings file: everything but the key.
export function configForStore(form: ProviderConfig): Omit<ProviderConfig, "apiKey"> {
  const rest: ProviderConfig = { ...form };
  delete rest.apiKey;
  return rest;
}

// A stored value read back: unknown or mistyped fields are dropped.
export function configFromStore(value: unknown): ProviderConfig {
  const o = value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  const text = (v: unknown) => (typeof v === "string" ? v : undefined);
  const type = text(o.type);
  const out: ProviderConfig = { type: type && PROVIDERS.some((p) => p.type === type) ? type : "none" };
  for (const k of ["model", "ollamaUrl", "lmStudioUrl"] as const) if (text(o[k]) !== undefined) out[k] = text(o[k]);
  if (o.cliPaths && typeof o.cliPaths === "object" && !Array.isArray(o.cliPaths)) {
    const paths: Record<string, string> = {};
    for (const [id, p] of Object.entries(o.cliPaths as Record<string, unknown>))
      if (typeof p === "string") paths[id] = p;
    out.cliPaths = paths;
  }
  if (o.models && typeof o.models === "object" && !Array.isArray(o.models)) {
    const models: Record<string, string> = {};
    for (const [type, m] of Object.entries(o.models as Record<string, unknown>))
      if (typeof m === "string" && m !== "" && PROVIDERS.some((p) => p.type === type)) models[type] = m;
    if (Object.keys(models).length) out.models = models;
  }
  return out;
}

// `next` of another type than `was`: the model of `was` is remembered for
// its type, and `next` takes up the one last chosen with its own type
// unless it names one.
function withModelsKept(was: ProviderConfig, next: ProviderConfig): ProviderConfig {
  const models = { ...was.models, ...next.models };
  if (was.type !== "none") {
    if (was.model) models[was.type] = was.model;
    else delete models[was.type];
  }
  const out = { ...next };
  const back = models[next.type];
  delete models[next.type];
  if (back && !out.model) out.model = back;
  if (Object.keys(models).length) out.models = models;
  else delete out.models;
  return out;
}

export const SETTINGS_FILE = "settings.json";
const KEY = "providerConfig";

const form = createStore<ProviderConfig>({ type: "none" });
let loaded: Promise<ProviderConfig> | null = null;
// Set by an edit: a load that ends later keeps the edited values.
let edited = false;
// The key of each type as the keyring last answered or was given ("" for none).
const keyring = new Map<string, string>();
// Why the chosen type's key could not be read from the keyring ("" if it was).
let keyError = "";

function publish(next: ProviderConfig): void {
  form.set(next);
}

// The settings as last loaded or edited (the form's values).
export function providerForm(): ProviderConfig {
  return form.get();
}

// The configuration to send with a command.
export function providerConfig(): ProviderConfig {
  return configForCommand(form.get());
}

// The keyring's answer when the chosen type's key could not be read, in the
// command's words; "" otherwise.
export function providerKeyError(): string {
  return keyError;
}

export const onProviderChange = form.subscribe;

// The stored key of `type` into the form, unless the form moved to another
// type or the user typed a key meanwhile. A keyring that cannot be read
// leaves the field empty and says why (providerKeyError): the key can still
// be typed for this run.
async function loadKey(type: string): Promise<void> {
  keyError = "";
  if (providerKind(type) !== "key") return;
  let key = keyring.get(type);
  if (key === undefined) {
    try {
      const answer = await invoke("provider_key_get", { providerType: type });
      key = typeof answer === "string" ? answer : "";
    } catch (e) {
      if (form.get().type === type) {
        keyError = errorText(e);
        publish({ ...form.get() });
      }
      return;
    }
    keyring.set(type, key);
  }
  if (form.get().type === type && form.get().apiKey === undefined && key) publish({ ...form.get(), apiKey: key });
}

export function loadProviderConfig(): Promise<ProviderConfig> {
  if (!loaded)
    loaded = invoke("plugin:store|get", { path: SETTINGS_FILE, key: KEY })
      .then(
        (v) => {
          if (!edited) publish({ ...configFromStore(v), apiKey: form.get().apiKey });
        },
        () => {},
      )
      .then(() => loadKey(form.get().type))
      .then(() => form.get());
  return loaded;
}

// Takes the form's values; with `persist`, writes them: the key to the
// keyring (a blank one removes it), the rest to the settings file. A change
// of type drops the key typed for the previous type and loads the new one's,
// and takes up the model last chosen with the new type.
export async function setProviderForm(next: ProviderConfig, persist: boolean): Promise<void> {
  const switched = next.type !== form.get().type;
  if (switched) {
    next = withModelsKept(form.get(), next);
    delete next.apiKey;
  }
  edited = true;
  // A key typed by the user stands in for the one the keyring did not give.
  if (!switched && next.apiKey !== undefined) keyError = "";
  publish(next);
  if (switched) void loadKey(next.type);
  if (!persist) return;
  await invoke("plugin:store|set", { path: SETTINGS_FILE, key: KEY, value: configForStore(next) });
  await invoke("plugin:store|save", { path: SETTINGS_FILE });
  const key = next.apiKey;
  if (providerKind(next.type) === "key" && key !== undefined && key !== (keyring.get(next.type) ?? "")) {
    await invoke("provider_key_set", { providerType: next.type, apiKey: key });
    keyring.set(next.type, key.trim() === "" ? "" : key);
  }
}

// Forgets the loaded copy (tests).
export function resetProviderConfig(): void {
  form.set({ type: "none" });
  keyError = "";
  loaded = null;
  edited = false;
  keyring.clear();
}

// The AI provider configuration that the chat sends with every turn and the
// settings screen edits, kept in the page's settings file through the store
// plugin. One shared copy: readers follow changes with onProviderChange().
// The API key is a secret and the settings file is plain JSON: the key is
// kept in memory for this run only and never written to the file.
import { invoke } from "./kelo";

export interface ProviderConfig {
  type: string;
  apiKey?: string | null;
  model?: string | null;
  ollamaUrl?: string | null;
  lmStudioUrl?: string | null;
  cliPaths?: Record<string, string>;
}

export interface ProviderType {
  type: string;
  label: string;
}

// The provider types that the native side knows, in the order offered.
export const PROVIDER_TYPES: readonly ProviderType[] = [
  { type: "anthropic_api", label: "Anthropic API" },
  { type: "openai_api", label: "OpenAI API" },
  { type: "ollama", label: "Ollama" },
  { type: "lm_studio", label: "LM Studio" },
  { type: "claude_code", label: "Claude Code" },
  { type: "codex", label: "Codex (OpenAI)" },
  { type: "copilot", label: "GitHub Copilot" },
  { type: "gemini", label: "Gemini CLI (Google)" },
  { type: "antigravity", label: "Antigravity CLI (Google)" },
];

export const SETTINGS_FILE = "settings.json";
const KEY = "providerConfig";
// Without a saved choice the native side answers that no provider is set.
export const NO_PROVIDER: ProviderConfig = { type: "none" };

let current: ProviderConfig | null = null;
const listeners = new Set<(c: ProviderConfig) => void>();

export async function loadProviderConfig(): Promise<ProviderConfig> {
  if (current) return current;
  const saved = await invoke<ProviderConfig | null>("plugin:store|get", { path: SETTINGS_FILE, key: KEY });
  current = saved && typeof saved === "object" && typeof saved.type === "string" ? saved : NO_PROVIDER;
  return current;
}

export async function saveProviderConfig(config: ProviderConfig): Promise<void> {
  const { apiKey: _secret, ...stored } = config;
  await invoke("plugin:store|set", { path: SETTINGS_FILE, key: KEY, value: stored });
  await invoke("plugin:store|save", { path: SETTINGS_FILE }).catch(() => {});
  current = config;
  for (const l of [...listeners]) l(config);
}

export function onProviderChange(l: (c: ProviderConfig) => void): () => void {
  listeners.add(l);
  return () => listeners.delete(l);
}

// Forgets the cached copy (tests, sign-out).
export function resetProviderConfig(): void {
  current = null;
}

// Written by tools/provider_types from the native provider catalogues:
// do not edit. Each model provider the native side knows, in the
// catalogues' order: the type the page sends, the name it shows, whether
// it is a command-line agent, whether it keeps an API key, and how a chat
// message's attachments reach it ("files": PDFs and images as files the
// agent reads itself).

export interface NativeProvider {
  type: string;
  label: string;
  agent: boolean;
  usesApiKey: boolean;
  attachments: "plain" | "parts" | "files";
}

export const NATIVE_PROVIDERS: readonly NativeProvider[] = [
  { type: "anthropic_api", label: "Anthropic (API)", agent: false, usesApiKey: true, attachments: "parts" },
  { type: "openai_api", label: "OpenAI (API)", agent: false, usesApiKey: true, attachments: "parts" },
  { type: "ollama", label: "Ollama (local)", agent: false, usesApiKey: false, attachments: "plain" },
  { type: "lm_studio", label: "LM Studio (local)", agent: false, usesApiKey: false, attachments: "plain" },
  { type: "claude_code", label: "Claude Code", agent: true, usesApiKey: false, attachments: "files" },
  { type: "codex", label: "Codex (OpenAI)", agent: true, usesApiKey: false, attachments: "plain" },
  { type: "copilot", label: "GitHub Copilot", agent: true, usesApiKey: false, attachments: "plain" },
  { type: "gemini", label: "Gemini CLI (Google)", agent: true, usesApiKey: false, attachments: "plain" },
  { type: "antigravity", label: "Antigravity CLI (Google)", agent: true, usesApiKey: false, attachments: "plain" },
];

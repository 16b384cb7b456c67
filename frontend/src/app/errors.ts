// A command's error text in words for the user: one Portuguese sentence that
// says what happened and what to do, whether trying again makes sense, and
// the command's own text, kept whole for the "Detalhes" fold.
//
//   explainError(raw) reads what the text carries: a short session code, an
//     HTTP status with the body the server sent ("401 — {…}", "Anthropic 529
//     — {…}"; the back end's "detail" and a provider's error type are used),
//     a failed connection or a silence limit ("Request failed: …", "Sem
//     conexao: Connection failed: …"). A text that already is a sentence
//     ("Senha incorreta.") is the sentence itself, without details.
//   explainCheck(kind, message) does the same for a provider check's kind.
import { errorTexts as T } from "./texts";

export interface ExplainedError {
  sentence: string;
  // The command's text, shown whole under "Detalhes"; "" when the sentence is that text.
  details: string;
  retry: boolean;
  // The remedy is in the settings (a key to enter, an address to correct).
  settings?: boolean;
}

// Short codes some session commands answer with.
const CODES: Record<string, string> = {
  "not authenticated": "Você não está conectado. Entre na sua conta na aba Conta.",
  "not-authenticated": "Você não está conectado. Entre na sua conta na aba Conta.",
  "needs-password": "É preciso digitar a senha de novo.",
  "no-cached-password": "Não há senha guardada; entre de novo.",
  "no-access-token": "O servidor não devolveu um token de acesso.",
  "dual-already-paired": "Já existe uma segunda conta conectada.",
  "dual-no-secondary": "Não há segunda conta conectada.",
  "dual-not-impersonated": "Nenhuma personificação em andamento.",
  "impersonate-invalid-target": "Informe um ID de usuário válido (24 dígitos hexadecimais) e a empresa.",
  "impersonate-needs-root": "Só um administrador geral pode agir como outro usuário.",
  "impersonate-root-secondary": "Volte à conta principal antes de agir como outro usuário.",
};

export function sessionCodeText(raw: string): string | null {
  return CODES[raw.trim()] ?? null;
}

// "Anthropic 529 — body", "401 — body": the vendor (absent for the back end),
// the status and the body.
const STATUS = /^(?:([A-Za-z][\w .-]{0,40}?) )?([1-5]\d\d) —(?: ([\s\S]*))?$/;
// The prefixes of a request that got no answer, innermost text after them.
const NO_ANSWER =
  /^(?:Sem conexao: |Falha na conexao: )?(?:([A-Za-z][\w .-]{0,40}?) )?(?:Request failed|request failed|Connection failed): ([\s\S]*)$/;
// The model list's form of a refusal.
const RETURNED = /^([A-Za-z][\w .-]{0,40}?) retornou ([1-5]\d\d)$/;
const FALHA_CONEXAO = /^Falha na conexao: ([\s\S]*)$/;
// The providers that run on this computer, and their own word that nothing
// answered at their address.
const LOCAL_VENDORS = ["Ollama", "LM Studio"];
const LOCAL_SILENT = /^(Ollama|LM Studio) (?:esta instalado, mas )?nao respondeu em (\S+?)(?: e nao foi encontrado)?$/;
// A provider without its key.
const NO_KEY = /^API key(?: da (\S+))? nao configurada\b/;

// "http://localhost:11434/v1" as "localhost:11434", as a user writes it.
function addressIn(text: string): string {
  const m = /\bhttps?:\/\/([^\s/:]+(?::\d+)?)/.exec(text);
  return m ? m[1] : "";
}

function localDown(vendor: string, inner: string): Omit<ExplainedError, "details"> {
  return { sentence: T.localDown(vendor, addressIn(inner)), retry: true, settings: true };
}

function sentenceOf(text: string): string {
  const t = text.trim().replace(/\s+/g, " ");
  if (!t) return t;
  const first = t[0].toLocaleUpperCase("pt-BR") + t.slice(1);
  return /[.!?…]$/.test(first) ? first : first + ".";
}

// What the body says: the back end's "detail" (a text, or a list of
// {msg}), a vendor's error.message with error.type, a top-level message.
function readBody(body: string): { detail: string; type: string } {
  let v: unknown;
  try {
    v = JSON.parse(body);
  } catch {
    return { detail: plainBody(body), type: "" };
  }
  if (!v || typeof v !== "object") return { detail: "", type: "" };
  const o = v as Record<string, unknown>;
  let detail = "";
  let type = "";
  if (typeof o.detail === "string") detail = o.detail;
  else if (Array.isArray(o.detail)) {
    const msgs = o.detail
      .map((d) => (d && typeof d === "object" ? (d as Record<string, unknown>).msg : null))
      .filter((m): m is string => typeof m === "string");
    detail = msgs.join("; ");
  }
  const err = o.error;
  if (err && typeof err === "object") {
    const e = err as Record<string, unknown>;
    if (typeof e.type === "string") type = e.type;
    if (!detail && typeof e.message === "string") detail = e.message;
  } else if (typeof err === "string") type = err;
  if (!detail && typeof o.message === "string") detail = o.message;
  return { detail, type };
}

// A short plain-text body is the server's own words.
function plainBody(body: string): string {
  const t = body.trim();
  return t.length > 0 && t.length <= 200 && !/[<>{}[\]]/.test(t) ? t : "";
}

function fromStatus(vendor: string | undefined, status: number, body: string): Omit<ExplainedError, "details"> {
  const { detail, type } = readBody(body);
  if (vendor) {
    const who = T.provider(vendor);
    if (status === 529 || type === "overloaded_error") return { sentence: T.vendorOverloaded(who), retry: true };
    if (status === 401 || type === "authentication_error") return { sentence: T.vendorKey(who), retry: false };
    if (status === 403 || type === "permission_error") return { sentence: T.vendorDenied(who), retry: false };
    if (status === 429 || type === "rate_limit_error") return { sentence: T.vendorRate(who), retry: true };
    if (status === 404) return { sentence: T.vendorModel(who), retry: false };
    if (status >= 500) return { sentence: T.vendorDown(who), retry: true };
    return { sentence: T.vendorRefused(who), retry: false };
  }
  const said = detail ? sentenceOf(detail) + " " : "";
  if (status === 401) return { sentence: said + (detail ? T.checkLogin : T.sessionExpired), retry: false };
  if (status === 403) return { sentence: said + T.forbidden, retry: false };
  if (status === 404) return { sentence: said || T.notFound, retry: false };
  if (status === 408 || status === 429) return { sentence: said + T.busy, retry: true };
  if (status >= 500) return { sentence: said + T.serverTrouble, retry: true };
  if (status >= 400) return { sentence: said + (detail ? T.checkData : T.refused), retry: false };
  return { sentence: said + T.unexpected, retry: true };
}

function fromNoAnswer(vendor: string | undefined, inner: string): Omit<ExplainedError, "details"> {
  const who = vendor ? T.provider(vendor) : T.server;
  if (/nenhum dado de .* por \d+ ms|tempo limite esgotado|tempo esgotado|timed? ?out/i.test(inner))
    return { sentence: T.timeout(who), retry: true };
  // Not the internet: a program of this computer that does not answer.
  if (vendor && LOCAL_VENDORS.includes(vendor) && !/TLS|SSL|certificad|certificate/i.test(inner))
    return localDown(vendor, inner);
  if (/could not resolve|resolve host|nome .*não encontrado/i.test(inner))
    return { sentence: T.noHost(who), retry: true };
  if (/TLS|SSL|certificad|certificate/i.test(inner)) return { sentence: T.tls(who), retry: false };
  return { sentence: T.noConnection(who), retry: true };
}

// Words for the user already: a capital first letter and none of the marks
// of a machine's text (braces, tags, addresses, snake_case names).
function isSentence(raw: string): boolean {
  const t = raw.trim();
  return /^[A-ZÀ-Ý]/.test(t) && !/[{}<>`]|https?:\/\/|\b[a-z]+_[a-z_]+\b|\b(?:failed|error|not found)\b/i.test(t);
}

export function explainError(raw: string): ExplainedError {
  const text = raw ?? "";
  const trimmed = text.trim();
  if (!trimmed) return { sentence: T.unknown, details: "", retry: true };
  const code = sessionCodeText(trimmed);
  if (code) return { sentence: code, details: text, retry: false };
  const status = STATUS.exec(trimmed);
  if (status) return { ...fromStatus(status[1], Number(status[2]), status[3] ?? ""), details: text };
  const returned = RETURNED.exec(trimmed);
  if (returned) return { ...fromStatus(returned[1], Number(returned[2]), ""), details: text };
  const silent = LOCAL_SILENT.exec(trimmed);
  if (silent) return { ...localDown(silent[1], silent[2]), details: text };
  const noKey = NO_KEY.exec(trimmed);
  if (noKey) return { sentence: T.noKey(noKey[1] ?? ""), details: text, retry: false, settings: true };
  const none = NO_ANSWER.exec(trimmed);
  if (none) return { ...fromNoAnswer(none[1], none[2]), details: text };
  const conexao = FALHA_CONEXAO.exec(trimmed);
  if (conexao) return { ...fromNoAnswer(undefined, conexao[1]), details: text };
  if (/^(?:[A-Za-z][\w .-]*? )?(?:Parse failed|parse failed|Read failed)/.test(trimmed))
    return { sentence: T.unreadable, details: text, retry: true };
  if (/^stream error: /.test(trimmed)) return { ...fromNoAnswer(undefined, trimmed), details: text };
  if (isSentence(trimmed)) return { sentence: trimmed, details: "", retry: false };
  return { sentence: T.failed, details: text, retry: true };
}

// A provider check that did not pass: its kind in a sentence, the check's
// own message under "Detalhes".
export function explainCheck(kind: string, message: string): ExplainedError {
  const sentence = T.checkKinds[kind];
  if (!sentence) return explainError(message);
  return { sentence, details: message, retry: kind === "not_running" || kind === "exec_failed" };
}

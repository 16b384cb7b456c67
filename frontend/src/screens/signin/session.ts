// The signed-in session as the screens see it: who is signed in (the
// answer of the session commands), the state of the second identity, and
// the ERP domain the chat works in. One shared state; components follow it
// through useSession(), other code reads currentSession() / activeDomain().
import { invoke } from "../../app/kelo";
import type { IdentityStatus, SessionInfo, TenantSummary } from "../../app/native/commands";
import { createStore, useStore } from "../../app/store";

export interface Domain {
  name: string;
  label: string;
}

export interface SessionState {
  // undefined while the stored session is being restored; null when signed out.
  session: SessionInfo | null | undefined;
  identity: IdentityStatus;
  domains: Domain[];
  domain: string;
  // The error text of the identity or domain lookup after the last change.
  problem: string;
}

const NO_SECOND: IdentityStatus = { has_secondary: false, secondary_active: false, impersonated: false };

const state = createStore<SessionState>({
  session: undefined,
  identity: NO_SECOND,
  domains: [],
  domain: "",
  problem: "",
});

export function sessionState(): SessionState {
  return state.get();
}
export function currentSession(): SessionInfo | null {
  return state.get().session ?? null;
}
// The domain a chat turn names as its active ERP domain ("" when none).
export function activeDomain(): string {
  return state.get().domain;
}

export const updateSession = state.update;
export const onSessionChange = state.subscribe;

export function useSession(): SessionState {
  return useStore(state);
}

// The back end sends its domain list as it keeps it: an array of names or
// of objects, possibly inside an object under "docs", "domains", "items" or
// "result". Entries without a usable name are left out.
export function readDomains(value: unknown): Domain[] {
  let list: unknown = value;
  if (list && typeof list === "object" && !Array.isArray(list)) {
    const o = list as Record<string, unknown>;
    list = [o.docs, o.domains, o.items, o.result, o.data].find(Array.isArray) ?? [];
  }
  if (!Array.isArray(list)) return [];
  const out: Domain[] = [];
  for (const item of list) {
    if (typeof item === "string") {
      if (item.trim()) out.push({ name: item, label: item });
      continue;
    }
    if (!item || typeof item !== "object") continue;
    const o = item as Record<string, unknown>;
    const name = [o.name, o.id, o.slug, o.key].find((v) => typeof v === "string" && v.trim() !== "") as
      string | undefined;
    if (!name) continue;
    const label = [o.label, o.title, o.display_name].find((v) => typeof v === "string" && v.trim() !== "") as
      string | undefined;
    out.push({ name, label: label ?? name });
  }
  return out;
}

// The name of the session's company as its record gives it, else its
// database name.
export function companyName(s: SessionInfo): string {
  const t = s.accessible_tenants.find((x) => x.database_name === s.database);
  return t && t.name.trim() ? t.name : s.database;
}

// Companies the user can enter from the tenant choice.
export function enterableTenants(s: SessionInfo): TenantSummary[] {
  return s.accessible_tenants.filter((t) => !t.blocked && !t.archived);
}

const UI_STORE = "ui.json";
const DOMAIN_KEY = "activeDomain";

// After a sign-in, a switch or the restore: the identity state and the
// domains of the session's company. A failure of these lookups is kept in
// `problem` (and returned) for the session panel to show.
export async function refreshAround(session: SessionInfo | null): Promise<string | null> {
  if (!session) {
    updateSession({ session: null, identity: NO_SECOND, domains: [], problem: "" });
    return null;
  }
  updateSession({ session, problem: "" });
  let failure: string | null = null;
  try {
    updateSession({ identity: await invoke("identity_status") });
  } catch (e) {
    failure = (e as Error).message;
  }
  try {
    const domains = readDomains(await invoke("get_domains"));
    let domain = state.get().domain;
    if (!domain) {
      const stored = await invoke("plugin:store|get", { path: UI_STORE, key: DOMAIN_KEY }).catch(() => null);
      if (typeof stored === "string") domain = stored;
    }
    if (!domains.some((d) => d.name === domain)) domain = domains.length ? domains[0].name : "";
    updateSession({ domains, domain });
  } catch (e) {
    failure = failure ?? (e as Error).message;
  }
  if (failure) updateSession({ problem: failure });
  return failure;
}

const USER_KEY = "lastUsername";
const COMPANY_KEY = "lastDatabase";

// The user name and company of the last sign-out, offered again by the
// sign-in form.
export interface LastSignIn {
  username: string;
  database: string;
}

export async function rememberSignIn(last: LastSignIn): Promise<void> {
  await invoke("plugin:store|set", { path: UI_STORE, key: USER_KEY, value: last.username });
  await invoke("plugin:store|set", { path: UI_STORE, key: COMPANY_KEY, value: last.database });
  await invoke("plugin:store|save", { path: UI_STORE });
}

export async function rememberedSignIn(): Promise<LastSignIn> {
  const read = async (key: string) => {
    const v = await invoke("plugin:store|get", { path: UI_STORE, key }).catch(() => null);
    return typeof v === "string" ? v : "";
  };
  return { username: await read(USER_KEY), database: await read(COMPANY_KEY) };
}

export async function chooseDomain(name: string): Promise<void> {
  updateSession({ domain: name });
  await invoke("plugin:store|set", { path: UI_STORE, key: DOMAIN_KEY, value: name });
  await invoke("plugin:store|save", { path: UI_STORE });
}

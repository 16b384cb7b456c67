// Typed access to the native command channel (window.kelo, injected by the
// window before the page's scripts). The commands, their arguments and
// answers, and the events with their payloads are listed in commands.ts.
//
//   invoke(cmd, args) resolves to the command's JSON answer, or rejects
//     with a CommandError whose message is the command's own text. Every
//     text of the arguments leaves well formed: an unpaired surrogate goes
//     as U+FFFD.
//   listen(event, handler) calls handler with each event's payload and
//     resolves to a function that stops listening.
//
// Tests replace the channel with setBridge().
import type { ArgsParameter, CommandName, CommandResult, EventName, EventPayload } from "./commands";
import { wellFormed } from "./textCut";

export interface BridgeEvent {
  event: string;
  payload: unknown;
}

export interface KeloBridge {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (e: BridgeEvent) => void): Promise<() => Promise<void> | void>;
}

declare global {
  interface Window {
    kelo?: KeloBridge;
  }
}

export class CommandError extends Error {
  constructor(
    readonly command: string,
    message: string,
  ) {
    super(message);
    this.name = "CommandError";
  }
}

const UNAVAILABLE = "Canal de comandos indisponível.";

let replaced: KeloBridge | null = null;

export function setBridge(bridge: KeloBridge | null): void {
  replaced = bridge;
}

function bridge(): KeloBridge | null {
  if (replaced) return replaced;
  return typeof window !== "undefined" && window.kelo ? window.kelo : null;
}

export function bridgeAvailable(): boolean {
  return bridge() !== null;
}

// The channel rejects with the command's error text; anything else is
// turned into a readable text.
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === "object" && typeof (e as { message?: unknown }).message === "string")
    return (e as { message: string }).message;
  try {
    return JSON.stringify(e);
  } catch {
    return String(e);
  }
}

function isPlainObject(v: object): boolean {
  const proto = Object.getPrototypeOf(v);
  return proto === Object.prototype || proto === null;
}

// `v` with every text in it well formed (textCut.wellFormed), keys too: half
// a character that the user typed or pasted goes as U+FFFD instead of making
// the native side refuse the whole call. Arrays and plain objects are copied
// only where something changed; bytes and other objects go as they are, and
// a circle is left to the channel, which refuses it.
function wellFormedValue(v: unknown, open: Set<object>): unknown {
  if (typeof v === "string") return wellFormed(v);
  if (v === null || typeof v !== "object" || open.has(v)) return v;
  if (Array.isArray(v)) {
    open.add(v);
    let copy: unknown[] | null = null;
    for (let i = 0; i < v.length; i++) {
      const item = wellFormedValue(v[i], open);
      if (item !== v[i]) (copy ??= v.slice())[i] = item;
    }
    open.delete(v);
    return copy ?? v;
  }
  if (!isPlainObject(v)) return v;
  open.add(v);
  const entries = Object.entries(v);
  let changed = false;
  const cleaned = entries.map(([key, item]): [string, unknown] => {
    const k = wellFormed(key);
    const value = wellFormedValue(item, open);
    if (k !== key || value !== item) changed = true;
    return [k, value];
  });
  open.delete(v);
  return changed ? Object.fromEntries(cleaned) : v;
}

export async function invoke<C extends CommandName>(cmd: C, ...args: ArgsParameter<C>): Promise<CommandResult<C>> {
  const b = bridge();
  if (!b) throw new CommandError(cmd, UNAVAILABLE);
  try {
    return (await b.invoke(cmd, wellFormedValue(args[0], new Set()))) as CommandResult<C>;
  } catch (e) {
    throw new CommandError(cmd, errorText(e));
  }
}

export async function listen<E extends EventName>(
  event: E,
  handler: (payload: EventPayload<E>) => void,
): Promise<() => void> {
  const b = bridge();
  if (!b) throw new CommandError("plugin:event|listen", UNAVAILABLE);
  const stop = await b.listen(event, (e) => handler(e.payload as EventPayload<E>));
  return () => {
    void stop();
  };
}

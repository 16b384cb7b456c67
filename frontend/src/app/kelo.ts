// Typed access to the native command channel (window.kelo, injected by the
// window before the page's scripts). The commands, their arguments and
// answers, and the events with their payloads are listed in commands.ts.
//
//   invoke(cmd, args) resolves to the command's JSON answer, or rejects
//     with a CommandError whose message is the command's own text.
//   listen(event, handler) calls handler with each event's payload and
//     resolves to a function that stops listening.
//
// Tests replace the channel with setBridge().
import type { ArgsParameter, CommandName, CommandResult, EventName, EventPayload } from "./commands";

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

export async function invoke<C extends CommandName>(cmd: C, ...args: ArgsParameter<C>): Promise<CommandResult<C>> {
  const b = bridge();
  if (!b) throw new CommandError(cmd, UNAVAILABLE);
  try {
    return (await b.invoke(cmd, args[0])) as CommandResult<C>;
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

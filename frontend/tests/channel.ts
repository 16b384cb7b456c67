// One typed stand-in for the native command channel: each command a test
// answers is a function of that command's arguments giving its answer, both
// typed by the command map (src/app/commands.ts), so a renamed argument or
// answer field fails the type check. A command without a handler fails as
// the native side fails an unknown one. Events reach the page's listeners
// through emit().
import type { CommandArgs, CommandName, CommandResult } from "../src/app/commands";
import type { BridgeEvent, KeloBridge } from "../src/app/kelo";

export type CommandHandlers = {
  [C in CommandName]?: (args: CommandArgs<C>) => CommandResult<C> | Promise<CommandResult<C>>;
};

export interface FakeChannel extends KeloBridge {
  // Every call in order, answered or not; absent arguments as {}.
  calls: { cmd: string; args: Record<string, unknown> }[];
  emit(event: string, payload: unknown): void;
}

export function fakeChannel(handlers: CommandHandlers): FakeChannel {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const listeners: Record<string, ((e: BridgeEvent) => void)[]> = {};
  return {
    calls,
    // An answer that is a promise is passed on as it is: the page sees it
    // settle when the handler's promise does, with no step in between.
    invoke(cmd, raw) {
      const args = (raw ?? {}) as Record<string, unknown>;
      calls.push({ cmd, args });
      const handler = (handlers as Record<string, ((a: unknown) => unknown) | undefined>)[cmd];
      if (!handler) return Promise.reject(`Command ${cmd} not found`);
      try {
        return Promise.resolve(handler(args));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    async listen(event, handler) {
      (listeners[event] ||= []).push(handler);
      return () => {
        listeners[event] = listeners[event].filter((h) => h !== handler);
      };
    },
    emit(event, payload) {
      (listeners[event] || []).forEach((h) => h({ event, payload }));
    },
  };
}

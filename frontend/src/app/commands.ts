// Every command of the native side with the arguments it reads and the JSON
// it answers, and every event with its payload. invoke() and listen() in
// kelo.ts take their types from here, so a misspelt name, a missing or
// misspelt argument or a wrong result type fails the type check.
//
// The program's commands and their argument types are those of
// native/commands.ts, written by tools/command_types from the native
// declarations (the native test app:CommandTypes keeps it current): an
// argument that may be left out or null is optional there. The answers
// come from there too where the native side declares them; the others are
// read as PageResults says.
// Answers passed on from the back end unread are `unknown`: their readers
// check them. This module imports only native/, so every screen may import
// it.
import type {
  ChatChunkPayload,
  ChatNoToolsPayload,
  ChatToolCallPayload,
  ChatToolResultPayload,
  ChatUsagePayload,
  NativeCommands,
} from "./native/commands";

type None = Record<string, never>;

type Command<A, R> = { args: A; result: R };

// How the page reads the answers that the native declarations give as
// `unknown` (passed on as JSON the native side builds itself).
interface PageResults {
  // The back end's lists, passed on unread
  get_domains: unknown;
  get_notifications: unknown;
  search_data_units: unknown;
  // Model providers: [id, label] pairs
  list_provider_models: [string, string][];
}

type ResultOf<C extends keyof NativeCommands> = unknown extends NativeCommands[C]["result"]
  ? C extends keyof PageResults
    ? PageResults[C]
    : unknown
  : NativeCommands[C]["result"];

// The program's own commands: the arguments the native side reads, as its
// declarations give them (native/commands.ts), and their answers.
export type AppCommands = {
  [C in keyof NativeCommands]: Command<NativeCommands[C]["args"], ResultOf<C>>;
};

type StoreFile = { path: string };
type StoreKey = StoreFile & { key: string };
type DialogFilter = { name: string; extensions: string[] };

// What plugin:updater|check answers when an update is offered.
export interface UpdateInfo {
  available: boolean;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
}

// The window framework's own commands ("plugin:<module>|<command>").
export interface PluginCommands {
  "plugin:app|name": Command<None, string>;
  "plugin:app|version": Command<None, string>;
  "plugin:app|identifier": Command<None, string>;
  "plugin:app|bundle_type": Command<None, string>;
  "plugin:app|supports_multiple_windows": Command<None, boolean>;
  "plugin:app|framework_version": Command<None, string>;
  "plugin:event|listen": Command<{ event: string }, number>;
  "plugin:event|unlisten": Command<{ event: string; id: number }, null>;
  "plugin:event|emit": Command<{ event: string; payload?: unknown }, null>;
  "plugin:event|emit_to": Command<{ event: string; payload?: unknown }, null>;
  "plugin:store|load": Command<StoreFile, string>;
  "plugin:store|get_store": Command<StoreFile, string>;
  "plugin:store|get": Command<StoreKey, unknown>;
  "plugin:store|has": Command<StoreKey, boolean>;
  "plugin:store|set": Command<StoreKey & { value: unknown }, null>;
  "plugin:store|delete": Command<StoreKey, boolean>;
  "plugin:store|keys": Command<StoreFile, string[]>;
  "plugin:store|values": Command<StoreFile, unknown[]>;
  "plugin:store|entries": Command<StoreFile, [string, unknown][]>;
  "plugin:store|length": Command<StoreFile, number>;
  "plugin:store|clear": Command<StoreFile, null>;
  "plugin:store|reset": Command<StoreFile, null>;
  "plugin:store|reload": Command<StoreFile, null>;
  "plugin:store|save": Command<StoreFile, null>;
  "plugin:opener|open_url": Command<{ url: string }, null>;
  "plugin:opener|reveal_item_in_dir": Command<{ path: string }, null>;
  "plugin:notification|is_permission_granted": Command<None, boolean>;
  "plugin:notification|request_permission": Command<None, string>;
  "plugin:notification|permission_state": Command<None, string>;
  "plugin:notification|check_permissions": Command<None, string>;
  "plugin:notification|notify": Command<{ title?: string; body?: string }, null>;
  "plugin:notification|show": Command<{ title?: string; body?: string }, null>;
  "plugin:dialog|open": Command<
    { title?: string; multiple?: boolean; directory?: boolean; defaultPath?: string; filters?: DialogFilter[] },
    string | string[] | null
  >;
  "plugin:dialog|save": Command<{ title?: string; defaultPath?: string; filters?: DialogFilter[] }, string | null>;
  "plugin:dialog|message": Command<{ title?: string; message?: string; kind?: string; buttons?: string }, string>;
  "plugin:process|exit": Command<{ code?: number }, null>;
  "plugin:process|restart": Command<None, null>;
  "plugin:updater|check": Command<None, UpdateInfo | null>;
  "plugin:updater|download_and_install": Command<None, null>;
}

export type Commands = AppCommands & PluginCommands;
export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]["args"];
export type CommandResult<C extends CommandName> = Commands[C]["result"];

// The argument list of invoke(): none for a command without arguments or
// whose arguments may all be left out, the argument object otherwise.
export type ArgsParameter<C extends CommandName> =
  Record<string, never> extends CommandArgs<C> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>];

// The events the native side sends, with their payloads (the chat's are the
// records of native/). "chat:done" carries the turn's whole final text in
// `delta`.
export interface Events {
  "chat:chunk": ChatChunkPayload;
  "chat:done": ChatChunkPayload;
  "chat:tool_call": ChatToolCallPayload;
  "chat:tool_result": ChatToolResultPayload;
  "chat:usage": ChatUsagePayload;
  "chat:no_tools": ChatNoToolsPayload;
  "mail:news": { account_id: string };
  spike_event: unknown;
}

// Job streams report under a name of the caller's session id.
export type JobStreamEvent = `job-stream-${string}`;
export interface JobStreamPayload {
  type: "event" | "error" | "cancelled" | "end";
  [key: string]: unknown;
}
export type EventName = keyof Events | JobStreamEvent;
export type EventPayload<E extends EventName> = E extends keyof Events ? Events[E] : JobStreamPayload;

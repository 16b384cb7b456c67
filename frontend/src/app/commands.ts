// Every command of the native side with the arguments it reads and the JSON
// it answers, and every event with its payload. invoke() and listen() in
// kelo.ts take their types from here, so a misspelt name, a missing or
// misspelt argument or a wrong result type fails the type check.
//
// The names and argument keys follow the executable's command table (a
// test compares them): text is a string, u32 a whole number, a trailing
// "?" an argument that may be left out or null. Answers passed on from the
// back end unread are `unknown`: their readers check them.
import type { ChatReply } from "../screens/chat/session";
import type { Attachment } from "../screens/chat/attachments";
import type { Conversation, ConversationInput, ConversationSummary } from "../screens/chat/conversation";
import type { ApiAnswer } from "../screens/calendar/backend";
import type { CalendarEvent } from "../screens/calendar/dates";
import type { CalGoogleStatus, CalSyncReport } from "../screens/calendar/index";
import type { CardSuggestion, DraftMode } from "../screens/mail/ai";
import type {
  MailAccount,
  MailAccountInput,
  MailAttachment,
  MailFolder,
  MailMessage,
  MailPage,
  MailSummary,
  MessageKey,
  NewMailReport,
  OAuthSignInResult,
  OutgoingMail,
  PickedAttachment,
  UnifiedMailList,
} from "../screens/mail/api";
import type { ProviderCheck, UpdateInfo } from "../screens/settings/index";
import type { IdentityStatus, SessionInfo } from "../screens/signin/session";
import type { ProviderConfig } from "./providerSettings";

type None = Record<string, never>;
type Optional<T> = T | null;

// The API explorer's request: a method, a path under the base URL, and
// optional query pairs, headers and body.
export interface RequestOptions {
  method: string;
  path: string;
  query?: Record<string, string>;
  headers?: Record<string, string>;
  body?: string | null;
}

export interface MailAiSource {
  from: { name: string; email: string } | null;
  subject: string;
  date: string;
  text: string;
}

export interface MailDraftRequest {
  mode: DraftMode;
  instruction: string;
  source: MailAiSource | null;
  sender_name: string;
  current_body: string;
  locale: string;
}

export interface BoardOption {
  id: string;
  name: string;
  classes: { value: string; label: string }[];
  task_types: string[];
  can_launch: boolean;
  supervisors: { user_id: string; name: string }[];
}

export interface CardSuggestRequest {
  source: MailAiSource;
  boards: BoardOption[];
  locale: string;
  kanban_id: string | null;
}

export interface MailCardLink {
  message_id: string;
  account_id: string;
  kanban_id: string;
  card_id: string;
  title: string;
  created_at: string;
}

export interface MailRequestLink {
  message_id: string;
  account_id: string;
  kanban_id: string;
  kanban_name: string;
  thread_id: string;
  supervisors: string[];
  title: string;
  created_at: string;
}

export interface SyncScope {
  user_id: string;
  card_ids: string[];
}

export interface GoogleClientInfo {
  source: string;
  client_id: string;
}

type Mail = MessageKey;
type Command<A, R> = { args: A; result: R };

// The program's own commands, in the order of the native table.
export interface AppCommands {
  // Application shell
  install_app_update: Command<None, null>;
  ping: Command<None, string>;
  spike_emit: Command<None, null>;
  toggle_devtools: Command<None, null>;
  // Back-end API client and job streams
  api_request: Command<{ options: RequestOptions }, ApiAnswer>;
  cancel_job_stream: Command<{ sessionId: string }, null>;
  check_connection: Command<None, string>;
  delete_file_from_entity: Command<{ collection: string; docId: string; fileKey: string }, null>;
  download_file_to_path: Command<{ url: string; path: string }, number>;
  fetch_file_bytes: Command<{ url: string }, Uint8Array>;
  get_api_url: Command<None, string>;
  get_domains: Command<None, unknown>;
  get_notifications: Command<None, unknown>;
  search_data_units: Command<{ q?: Optional<string> }, unknown>;
  set_api_url: Command<{ url: string }, null>;
  set_locale: Command<{ locale: string }, null>;
  stream_collection_jobs: Command<{ collection: string; sessionId: string }, null>;
  stream_job: Command<{ collection: string; jobId: string; sessionId: string }, null>;
  tenant_locations: Command<{ databaseName: string; query: Record<string, string> }, unknown>;
  upload_file_to_collection: Command<
    { collection: string; filename: string; contentType?: Optional<string>; bytes: number[] },
    { file_id: string }
  >;
  upload_file_to_entity: Command<
    {
      collection: string;
      docId: string;
      fileKey: string;
      filename: string;
      contentType?: Optional<string>;
      bytes: number[];
    },
    { key: string; file_id: string; ok: boolean }
  >;
  // Session and identity
  check_auth: Command<None, SessionInfo | null>;
  dual_login: Command<{ username: string; password: string; databaseName: string }, SessionInfo>;
  end_impersonation: Command<None, SessionInfo>;
  identity_status: Command<None, IdentityStatus>;
  impersonate_user: Command<{ userId: string; username: string; databaseName: string }, SessionInfo>;
  login: Command<{ username: string; password: string; databaseName: string }, SessionInfo>;
  logout: Command<None, null>;
  persist_ui_theme: Command<{ theme: string }, null>;
  refresh_current_user: Command<None, SessionInfo>;
  silent_reauth: Command<None, null>;
  switch_identity: Command<None, SessionInfo>;
  switch_tenant: Command<{ databaseName: string }, SessionInfo>;
  // Model providers and their settings
  check_provider: Command<{ providerConfig: ProviderConfig; forceRefresh?: Optional<boolean> }, ProviderCheck>;
  list_provider_models: Command<{ providerConfig: ProviderConfig }, [string, string][]>;
  provider_key_get: Command<{ providerType: string }, string | null>;
  provider_key_set: Command<{ providerType: string; apiKey: string }, null>;
  open_external: Command<{ url: string }, null>;
  // Chat and conversations
  archive_conversation: Command<{ id: string }, null>;
  delete_conversation: Command<{ id: string }, null>;
  get_conversation: Command<{ id: string }, Conversation | null>;
  list_conversations: Command<{ archived: boolean }, ConversationSummary[]>;
  save_conversation: Command<{ conversation: ConversationInput }, null>;
  send_to_llm: Command<
    {
      userMessage: string;
      domain: string;
      providerConfig: ProviderConfig;
      requestId?: Optional<string>;
      attachments?: Optional<Attachment[]>;
      history?: Optional<{ role: string; content: string }[]>;
      conversationId?: Optional<string>;
    },
    ChatReply
  >;
  set_conversation_name: Command<{ id: string; name?: Optional<string> }, null>;
  set_conversation_session_id: Command<{ id: string; chatSessionId: string }, null>;
  unarchive_conversation: Command<{ id: string }, null>;
  // Mail sign-in
  google_oauth_clear: Command<None, GoogleClientInfo>;
  google_oauth_info: Command<None, GoogleClientInfo>;
  google_oauth_save: Command<{ clientId: string; clientSecret: string }, GoogleClientInfo>;
  mail_google_available: Command<None, boolean>;
  mail_google_cancel: Command<None, null>;
  mail_google_sign_in: Command<{ loginHint?: Optional<string> }, OAuthSignInResult>;
  mail_microsoft_cancel: Command<None, null>;
  mail_microsoft_sign_in: Command<{ loginHint?: Optional<string> }, OAuthSignInResult>;
  // Mail
  mail_check_new: Command<None, NewMailReport>;
  mail_delete_account: Command<{ accountId: string }, null>;
  mail_delete_message: Command<Mail, null>;
  mail_detect_provider: Command<{ email: string }, "microsoft" | "google" | null>;
  mail_forward_attachments: Command<Mail & { attachments: MailAttachment[] }, PickedAttachment[]>;
  mail_get_message: Command<Mail & { allowRemoteImages: boolean }, MailMessage>;
  mail_list_accounts: Command<None, MailAccount[]>;
  mail_list_folders: Command<{ accountId: string }, MailFolder[]>;
  mail_list_messages: Command<{ accountId: string; folder: string; offset: number; limit: number }, MailPage>;
  mail_list_unified: Command<{ limit: number }, UnifiedMailList>;
  mail_pick_attachments: Command<None, PickedAttachment[]>;
  mail_save_account: Command<{ input: MailAccountInput }, MailAccount>;
  mail_save_attachment: Command<Mail & { index: number }, string | null>;
  mail_search: Command<{ query: string }, MailSummary[]>;
  mail_send: Command<{ mail: OutgoingMail }, null>;
  mail_set_flags: Command<Mail & { seen?: Optional<boolean>; flagged?: Optional<boolean> }, null>;
  mail_test_account: Command<{ input: MailAccountInput }, null>;
  // Mail AI and card links
  mail_ai_draft: Command<{ providerConfig: ProviderConfig; request: MailDraftRequest }, { body: string }>;
  mail_ai_suggest_card: Command<{ providerConfig: ProviderConfig; request: CardSuggestRequest }, CardSuggestion>;
  mail_attach_to_card: Command<Mail & { cardId: string }, string>;
  mail_attach_to_message: Command<Mail & { messageDocId: string }, string>;
  mail_card_links: Command<None, MailCardLink[]>;
  mail_link_card: Command<{ link: MailCardLink }, null>;
  mail_link_request: Command<{ link: MailRequestLink }, null>;
  mail_request_links: Command<None, MailRequestLink[]>;
  // Calendar
  cal_google_cancel: Command<None, null>;
  cal_google_connect: Command<{ loginHint?: Optional<string> }, CalGoogleStatus>;
  cal_google_connect_mail: Command<{ accountId: string }, CalGoogleStatus>;
  cal_google_disconnect: Command<None, CalGoogleStatus>;
  cal_google_events: Command<{ timeMin: string; timeMax: string }, CalendarEvent[]>;
  cal_google_set_dedicated: Command<{ calendarId: string }, CalGoogleStatus>;
  cal_google_set_shown: Command<{ calendarId: string; shown: boolean }, null>;
  cal_google_status: Command<None, CalGoogleStatus>;
  cal_sync_now: Command<{ scope: SyncScope }, CalSyncReport>;
}

type StoreFile = { path: string };
type StoreKey = StoreFile & { key: string };
type DialogFilter = { name: string; extensions: string[] };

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

// The events the native side sends, with their payloads.
export interface ChatChunk {
  request_id: string;
  delta: string;
}
export interface Events {
  "chat:chunk": ChatChunk;
  "chat:done": ChatChunk;
  "chat:tool_call": { request_id: string; name: string; index: number; input_preview: string; title: string };
  "chat:tool_result": {
    request_id: string;
    name: string;
    index: number;
    ok: boolean;
    preview: string;
    full: string;
  };
  "chat:usage": { request_id: string; input_tokens: number; output_tokens: number };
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

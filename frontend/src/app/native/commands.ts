// Written by tools/command_types from the native commands' declarations:
// do not edit. Each command's arguments (the keys the native side reads)
// and its answer (the JSON it writes).

export interface AccountError {
  account_id: string;
  message: string;
}

export interface AccountIdArgs {
  accountId: string;
}

export interface ApiExplorerResponse {
  status: number;
  ok: boolean;
  body: string;
  content_type: string;
  duration_ms: number;
  storage_warning: number | null;
}

export interface ApiRequestArgs {
  options: RequestOptionsInput;
}

export interface AttachmentInput {
  name: string;
  mime: string;
  size?: number;
  kind: string;
  data: string;
}

export interface BoardClass {
  value: string;
  label: string;
}

export interface BoardOptionInput {
  id: string;
  name: string;
  classes: BoardClass[];
  task_types: string[];
  can_launch?: boolean;
  supervisors?: BoardPerson[];
}

export interface BoardPerson {
  user_id: string;
  name: string;
}

export interface CalConnectMailArgs {
  accountId: string;
}

export interface CalGoogleEventsArgs {
  timeMin: string;
  timeMax: string;
}

export interface CalGoogleStatus {
  available: boolean;
  connected: boolean;
  email: string;
  calendars: CalendarChoice[];
  last_sync: string;
  last_error: string;
  via_mail: boolean;
}

export interface CalLoginHintArgs {
  loginHint?: string | null;
}

export interface CalSetShownArgs {
  calendarId: string;
  shown: boolean;
}

export interface CalSyncNowArgs {
  scope: SyncScope;
}

export interface CalSyncReport {
  pushed: number;
  pulled: number;
  deleted: number;
  conflicts: number;
  errors: string[];
  synced_event_ids: string[];
}

export interface CalendarChoice {
  id: string;
  name: string;
  color: string;
  dedicated: boolean;
  shown: boolean;
  writable: boolean;
}

export interface CalendarEventItem {
  calendar_id: string;
  id: string;
  title: string;
  start: string;
  end: string;
  all_day: boolean;
  location: string;
  html_link: string;
}

export interface CalendarIdArgs {
  calendarId: string;
}

export interface CancelJobStreamArgs {
  sessionId: string;
}

export interface CardSuggestRequestInput {
  source: MailAiSource;
  boards: BoardOptionInput[];
  locale: string;
  kanban_id?: string | null;
}

export interface CardSuggestion {
  kanban_id: string | null;
  title: string;
  class: string | null;
  task_type: string | null;
  acceptance_criteria: string;
}

export interface ChatChunkPayload {
  request_id: string;
  delta: string;
}

export interface ChatMessage {
  role: string;
  content: string;
}

export interface ChatNoToolsPayload {
  request_id: string;
  detail: string;
}

export interface ChatReply {
  text: string;
  tool_calls_count: number;
  usage?: ChatUsage;
}

export interface ChatToolCallPayload {
  request_id: string;
  name: string;
  index: number;
  input_preview: string;
  title: string;
}

export interface ChatToolResultPayload {
  request_id: string;
  name: string;
  index: number;
  ok: boolean;
  preview: string;
  full: string;
}

export interface ChatTurnArgs {
  userMessage: string;
  domain: string;
  providerConfig: ProviderConfigInput;
  requestId?: string | null;
  attachments?: AttachmentInput[];
  history?: HistoryMsg[];
  conversationId?: string | null;
}

export interface ChatUsage {
  input_tokens: number;
  output_tokens: number;
}

export interface ChatUsagePayload {
  request_id: string;
  input_tokens: number;
  output_tokens: number;
}

export interface CheckProviderArgs {
  providerConfig: ProviderConfigInput;
  forceRefresh?: boolean | null;
}

export interface CollectionUploadResponse {
  file_id: string;
}

export interface Conversation {
  id: string;
  name?: string;
  domain_context: string;
  messages: ChatMessage[];
  created_at: number;
  updated_at: number;
  is_archived: boolean;
  is_trash: boolean;
  chat_session_id?: string;
}

export interface ConversationIdArgs {
  id: string;
}

export interface ConversationInput {
  id: string;
  name?: string | null;
  domain_context?: string;
  messages: ChatMessage[];
  created_at?: number;
  updated_at?: number;
  is_archived?: boolean;
  is_trash?: boolean;
  chat_session_id?: string | null;
}

export interface ConversationSummary {
  id: string;
  name?: string;
  domain_context: string;
  updated_at: number;
  is_archived: boolean;
  is_trash: boolean;
  message_count: number;
  chat_session_id?: string;
}

export interface DeleteFileFromEntityArgs {
  collection: string;
  docId: string;
  fileKey: string;
}

export interface DownloadFileToPathArgs {
  url: string;
  path: string;
}

export interface DualLoginArgs {
  username: string;
  password: string;
  databaseName: string;
}

export interface EntityUploadResponse {
  key: string;
  file_id: string;
  ok: boolean;
}

export interface FetchFileBytesArgs {
  url: string;
}

export interface GoogleClientInfo {
  source: "app" | "build" | "none";
  client_id: string;
}

export interface GoogleOAuthSaveArgs {
  clientId: string;
  clientSecret: string;
}

export interface HistoryMsg {
  role: string;
  content: string;
}

export interface IdentityStatus {
  has_secondary: boolean;
  secondary_active: boolean;
  impersonated: boolean;
}

export interface ImpersonateUserArgs {
  userId: string;
  username: string;
  databaseName: string;
}

export interface ListConversationsArgs {
  archived: boolean;
}

export interface ListProviderModelsArgs {
  providerConfig: ProviderConfigInput;
}

export interface LoginArgs {
  username: string;
  password: string;
  databaseName: string;
}

export interface LoginHintArgs {
  loginHint?: string | null;
}

export interface MailAccount {
  id: string;
  label: string;
  display_name: string;
  email: string;
  username: string;
  imap: MailServer;
  smtp: MailServer;
  signature: string;
  auth: "password" | "oauth_google" | "oauth_microsoft";
  notify: boolean;
}

export interface MailAccountInput {
  id: string;
  label: string;
  display_name: string;
  email: string;
  username: string;
  imap: MailServer;
  smtp: MailServer;
  signature?: string;
  auth?: "password" | "oauth_google" | "oauth_microsoft";
  notify?: boolean;
}

export interface MailAccountInputArgs {
  input: MailAccountInputInput;
}

export interface MailAccountInputInput {
  account: MailAccountInput;
  password?: string | null;
  oauth_session?: string | null;
}

export interface MailAddress {
  name: string;
  email: string;
}

export interface MailAiDraftArgs {
  providerConfig: ProviderConfigInput;
  request: MailDraftRequestInput;
}

export interface MailAiSource {
  from: MailAddress;
  subject: string;
  date: string;
  text: string;
}

export interface MailAiSuggestCardArgs {
  providerConfig: ProviderConfigInput;
  request: CardSuggestRequestInput;
}

export interface MailAttachToCardArgs {
  accountId: string;
  folder: string;
  uidvalidity: number;
  uid: number;
  cardId: string;
}

export interface MailAttachToMessageArgs {
  accountId: string;
  folder: string;
  uidvalidity: number;
  uid: number;
  messageDocId: string;
}

export interface MailAttachment {
  index: number;
  filename: string;
  mime: string;
  size: number;
}

export interface MailCardLink {
  message_id: string;
  account_id: string;
  kanban_id: string;
  card_id: string;
  title: string;
  created_at: string;
}

export interface MailDeleteMessageArgs {
  accountId: string;
  folder: string;
  uidvalidity: number;
  uid: number;
}

export interface MailDetectProviderArgs {
  email: string;
}

export interface MailDraft {
  body: string;
}

export interface MailDraftRequestInput {
  mode: "new" | "reply" | "reply_all" | "forward";
  instruction: string;
  source?: MailAiSource | null;
  sender_name: string;
  current_body: string;
  locale: string;
}

export interface MailFolder {
  path: string;
  name: string;
  role: "inbox" | "sent" | "drafts" | "trash" | "junk" | "archive" | "other";
  selectable: boolean;
  unread: number;
}

export interface MailForwardAttachmentsArgs {
  accountId: string;
  folder: string;
  uidvalidity: number;
  uid: number;
  attachments: MailAttachment[];
}

export interface MailGetMessageArgs {
  accountId: string;
  folder: string;
  uidvalidity: number;
  uid: number;
  allowRemoteImages: boolean;
}

export interface MailLinkCardArgs {
  link: MailCardLink;
}

export interface MailLinkRequestArgs {
  link: MailRequestLink;
}

export interface MailListFoldersArgs {
  accountId: string;
}

export interface MailListMessagesArgs {
  accountId: string;
  folder: string;
  offset: number;
  limit: number;
}

export interface MailListUnifiedArgs {
  limit: number;
}

export interface MailMessage {
  summary: MailSummary;
  to: MailAddress[];
  cc: MailAddress[];
  reply_to: MailAddress[];
  message_id: string;
  references: string[];
  text: string;
  html: string | null;
  remote_images_blocked: boolean;
  attachments: MailAttachment[];
  offline: string | null;
}

export interface MailPage {
  messages: MailSummary[];
  total: number;
  offset: number;
  offline: string | null;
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

export interface MailSaveAttachmentArgs {
  accountId: string;
  folder: string;
  uidvalidity: number;
  uid: number;
  index: number;
}

export interface MailSearchArgs {
  query: string;
}

export interface MailSendArgs {
  mail: OutgoingMailInput;
}

export interface MailServer {
  host: string;
  port: number;
  security: "tls" | "start_tls" | "plain";
}

export interface MailSetFlagsArgs {
  accountId: string;
  folder: string;
  uidvalidity: number;
  uid: number;
  seen?: boolean | null;
  flagged?: boolean | null;
}

export interface MailSummary {
  account_id: string;
  folder: string;
  uidvalidity: number;
  uid: number;
  from: MailAddress;
  subject: string;
  date: string;
  seen: boolean;
  flagged: boolean;
  answered: boolean;
  has_attachments: boolean;
  message_id: string;
}

export interface NewMailReport {
  messages: MailSummary[];
  errors: AccountError[];
}

export interface OAuthSignInResult {
  session_id: string;
  email: string;
  display_name: string;
}

export interface OpenExternalArgs {
  url: string;
}

export interface OutgoingMailInput {
  account_id: string;
  to: MailAddress[];
  cc: MailAddress[];
  bcc: MailAddress[];
  subject: string;
  body: string;
  in_reply_to?: string | null;
  references: string[];
  attachments?: string[];
}

export interface PersistUiThemeArgs {
  theme: string;
}

export interface PickedAttachment {
  id: string;
  filename: string;
  size: number;
}

export interface ProviderCheckResult {
  ok: boolean;
  kind: "ok" | "misconfigured" | "not_running" | "bad_credentials" | "not_installed" | "exec_failed";
  message: string;
  hint: ProviderHint | null;
}

export interface ProviderConfigInput {
  type: string;
  apiKey?: string | null;
  model?: string | null;
  ollamaUrl?: string | null;
  lmStudioUrl?: string | null;
  cliPaths?: Record<string, unknown>;
}

export interface ProviderHint {
  shell: string;
  command: string | null;
  docsUrl: string;
  docsLabel: string;
  note: string;
}

export interface ProviderKeyGetArgs {
  providerType: string;
}

export interface ProviderKeySetArgs {
  providerType: string;
  apiKey: string;
}

export interface RequestOptionsInput {
  method: string;
  path: string;
  query?: Record<string, string>;
  headers?: Record<string, string>;
  body?: string | null;
}

export interface SaveConversationArgs {
  conversation: ConversationInput;
}

export interface SearchDataUnitsArgs {
  q?: string | null;
}

export interface SessionInfo {
  username: string;
  database: string;
  user_id: string | null;
  ui_theme: string | null;
  accessible_tenants: TenantSummary[];
  role: string;
  allowed_apps?: string[];
}

export interface SetApiUrlArgs {
  url: string;
}

export interface SetConversationNameArgs {
  id: string;
  name?: string | null;
}

export interface SetConversationSessionIdArgs {
  id: string;
  chatSessionId: string;
}

export interface SetLocaleArgs {
  locale: string;
}

export interface StreamCollectionJobsArgs {
  collection: string;
  sessionId: string;
}

export interface StreamJobArgs {
  collection: string;
  jobId: string;
  sessionId: string;
}

export interface SwitchTenantArgs {
  databaseName: string;
}

export interface SyncScope {
  user_id: string;
  card_ids: string[];
}

export interface TenantLocationsArgs {
  databaseName: string;
  query: Record<string, unknown>;
}

export interface TenantSummary {
  id: string;
  name: string;
  database_name: string;
  role: string;
  suspended: boolean;
  blocked: boolean;
  archived: boolean;
}

export interface UnifiedMailList {
  messages: MailSummary[];
  errors: AccountError[];
  offline: string[];
}

export interface UploadFileToCollectionArgs {
  collection: string;
  filename: string;
  contentType?: string | null;
  bytes: number[];
}

export interface UploadFileToEntityArgs {
  collection: string;
  docId: string;
  fileKey: string;
  filename: string;
  contentType?: string | null;
  bytes: number[];
}

export interface NativeCommands {
  ping: { args: Record<string, never>; result: string };
  spike_emit: { args: Record<string, never>; result: null };
  toggle_devtools: { args: Record<string, never>; result: null };
  install_app_update: { args: Record<string, never>; result: null };
  check_connection: { args: Record<string, never>; result: string };
  get_api_url: { args: Record<string, never>; result: string };
  get_domains: { args: Record<string, never>; result: unknown };
  search_data_units: { args: SearchDataUnitsArgs; result: unknown };
  set_api_url: { args: SetApiUrlArgs; result: null };
  set_locale: { args: SetLocaleArgs; result: null };
  get_notifications: { args: Record<string, never>; result: unknown };
  api_request: { args: ApiRequestArgs; result: ApiExplorerResponse };
  delete_file_from_entity: { args: DeleteFileFromEntityArgs; result: null };
  download_file_to_path: { args: DownloadFileToPathArgs; result: number };
  fetch_file_bytes: { args: FetchFileBytesArgs; result: Uint8Array };
  tenant_locations: { args: TenantLocationsArgs; result: ApiExplorerResponse };
  upload_file_to_collection: { args: UploadFileToCollectionArgs; result: CollectionUploadResponse };
  upload_file_to_entity: { args: UploadFileToEntityArgs; result: EntityUploadResponse };
  cancel_job_stream: { args: CancelJobStreamArgs; result: null };
  stream_collection_jobs: { args: StreamCollectionJobsArgs; result: null };
  stream_job: { args: StreamJobArgs; result: null };
  check_auth: { args: Record<string, never>; result: SessionInfo | null };
  login: { args: LoginArgs; result: SessionInfo };
  logout: { args: Record<string, never>; result: null };
  persist_ui_theme: { args: PersistUiThemeArgs; result: null };
  refresh_current_user: { args: Record<string, never>; result: SessionInfo };
  silent_reauth: { args: Record<string, never>; result: null };
  switch_tenant: { args: SwitchTenantArgs; result: SessionInfo };
  dual_login: { args: DualLoginArgs; result: SessionInfo };
  end_impersonation: { args: Record<string, never>; result: SessionInfo };
  identity_status: { args: Record<string, never>; result: IdentityStatus };
  impersonate_user: { args: ImpersonateUserArgs; result: SessionInfo };
  switch_identity: { args: Record<string, never>; result: SessionInfo };
  check_provider: { args: CheckProviderArgs; result: ProviderCheckResult };
  list_provider_models: { args: ListProviderModelsArgs; result: unknown };
  open_external: { args: OpenExternalArgs; result: null };
  provider_key_get: { args: ProviderKeyGetArgs; result: string | null };
  provider_key_set: { args: ProviderKeySetArgs; result: null };
  archive_conversation: { args: ConversationIdArgs; result: null };
  delete_conversation: { args: ConversationIdArgs; result: null };
  get_conversation: { args: ConversationIdArgs; result: Conversation | null };
  list_conversations: { args: ListConversationsArgs; result: ConversationSummary[] };
  save_conversation: { args: SaveConversationArgs; result: null };
  send_to_llm: { args: ChatTurnArgs; result: ChatReply };
  set_conversation_name: { args: SetConversationNameArgs; result: null };
  set_conversation_session_id: { args: SetConversationSessionIdArgs; result: null };
  unarchive_conversation: { args: ConversationIdArgs; result: null };
  google_oauth_clear: { args: Record<string, never>; result: GoogleClientInfo };
  google_oauth_info: { args: Record<string, never>; result: GoogleClientInfo };
  google_oauth_save: { args: GoogleOAuthSaveArgs; result: GoogleClientInfo };
  mail_google_available: { args: Record<string, never>; result: boolean };
  mail_google_cancel: { args: Record<string, never>; result: null };
  mail_google_sign_in: { args: LoginHintArgs; result: OAuthSignInResult };
  mail_microsoft_cancel: { args: Record<string, never>; result: null };
  mail_microsoft_sign_in: { args: LoginHintArgs; result: OAuthSignInResult };
  mail_delete_account: { args: AccountIdArgs; result: null };
  mail_detect_provider: { args: MailDetectProviderArgs; result: "microsoft" | "google" | null };
  mail_save_account: { args: MailAccountInputArgs; result: MailAccount };
  mail_test_account: { args: MailAccountInputArgs; result: null };
  mail_list_accounts: { args: Record<string, never>; result: MailAccount[] };
  mail_list_folders: { args: MailListFoldersArgs; result: MailFolder[] };
  mail_delete_message: { args: MailDeleteMessageArgs; result: null };
  mail_get_message: { args: MailGetMessageArgs; result: MailMessage };
  mail_list_messages: { args: MailListMessagesArgs; result: MailPage };
  mail_list_unified: { args: MailListUnifiedArgs; result: UnifiedMailList };
  mail_search: { args: MailSearchArgs; result: MailSummary[] };
  mail_set_flags: { args: MailSetFlagsArgs; result: null };
  mail_forward_attachments: { args: MailForwardAttachmentsArgs; result: PickedAttachment[] };
  mail_pick_attachments: { args: Record<string, never>; result: PickedAttachment[] };
  mail_save_attachment: { args: MailSaveAttachmentArgs; result: string | null };
  mail_send: { args: MailSendArgs; result: null };
  mail_check_new: { args: Record<string, never>; result: NewMailReport };
  mail_ai_draft: { args: MailAiDraftArgs; result: MailDraft };
  mail_ai_suggest_card: { args: MailAiSuggestCardArgs; result: CardSuggestion };
  mail_attach_to_card: { args: MailAttachToCardArgs; result: string };
  mail_attach_to_message: { args: MailAttachToMessageArgs; result: string };
  mail_card_links: { args: Record<string, never>; result: MailCardLink[] };
  mail_link_card: { args: MailLinkCardArgs; result: null };
  mail_link_request: { args: MailLinkRequestArgs; result: null };
  mail_request_links: { args: Record<string, never>; result: MailRequestLink[] };
  cal_google_cancel: { args: Record<string, never>; result: null };
  cal_google_connect: { args: CalLoginHintArgs; result: CalGoogleStatus };
  cal_google_connect_mail: { args: CalConnectMailArgs; result: CalGoogleStatus };
  cal_google_disconnect: { args: Record<string, never>; result: CalGoogleStatus };
  cal_google_set_dedicated: { args: CalendarIdArgs; result: CalGoogleStatus };
  cal_google_set_shown: { args: CalSetShownArgs; result: null };
  cal_google_status: { args: Record<string, never>; result: CalGoogleStatus };
  cal_google_events: { args: CalGoogleEventsArgs; result: CalendarEventItem[] };
  cal_sync_now: { args: CalSyncNowArgs; result: CalSyncReport };
}

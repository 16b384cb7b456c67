// The mail commands' records as the native side writes them, and typed
// calls of the commands the mail screen uses.
import { invoke } from "../../app/kelo";

export type MailSecurity = "tls" | "start_tls" | "plain";
export type MailAuth = "password" | "oauth_google" | "oauth_microsoft";
export type FolderRole = "inbox" | "sent" | "drafts" | "trash" | "junk" | "archive" | "other";

export interface MailServer {
  host: string;
  port: number;
  security: MailSecurity;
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
  auth: MailAuth;
  notify: boolean;
}

export interface MailAccountInput {
  account: MailAccount;
  password: string | null;
  oauth_session?: string | null;
}

export interface MailFolder {
  path: string;
  name: string;
  role: FolderRole;
  selectable: boolean;
  unread: number;
}

export interface MailAddress {
  name: string;
  email: string;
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

export interface MailAttachment {
  index: number;
  filename: string;
  mime: string;
  size: number;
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

export interface AccountError {
  account_id: string;
  message: string;
}

export interface UnifiedMailList {
  messages: MailSummary[];
  errors: AccountError[];
  offline: string[];
}

export interface NewMailReport {
  messages: MailSummary[];
  errors: AccountError[];
}

export interface PickedAttachment {
  id: string;
  filename: string;
  size: number;
}

export interface OutgoingMail {
  account_id: string;
  to: MailAddress[];
  cc: MailAddress[];
  bcc: MailAddress[];
  subject: string;
  body: string;
  in_reply_to: string | null;
  references: string[];
  attachments: string[];
}

export interface OAuthSignInResult {
  session_id: string;
  email: string;
  display_name: string;
}

// The identity of one stored message in every command that names one.
export interface MessageKey {
  accountId: string;
  folder: string;
  uidvalidity: number;
  uid: number;
}

export function keyOf(m: MailSummary): MessageKey {
  return { accountId: m.account_id, folder: m.folder, uidvalidity: m.uidvalidity, uid: m.uid };
}

export function sameMessage(a: MailSummary, b: MailSummary): boolean {
  return a.account_id === b.account_id && a.folder === b.folder && a.uidvalidity === b.uidvalidity && a.uid === b.uid;
}

export const PAGE_SIZE = 50;

export const mail = {
  accounts: () => invoke("mail_list_accounts"),
  folders: (accountId: string) => invoke("mail_list_folders", { accountId }),
  page: (accountId: string, folder: string, offset: number, limit = PAGE_SIZE) =>
    invoke("mail_list_messages", { accountId, folder, offset, limit }),
  unified: (limit: number) => invoke("mail_list_unified", { limit }),
  search: (query: string) => invoke("mail_search", { query }),
  message: (key: MessageKey, allowRemoteImages: boolean) => invoke("mail_get_message", { ...key, allowRemoteImages }),
  setFlags: (key: MessageKey, flags: { seen?: boolean; flagged?: boolean }) =>
    invoke("mail_set_flags", { ...key, ...flags }),
  remove: (key: MessageKey) => invoke("mail_delete_message", { ...key }),
  saveAttachment: (key: MessageKey, index: number) => invoke("mail_save_attachment", { ...key, index }),
  pickAttachments: () => invoke("mail_pick_attachments"),
  forwardAttachments: (key: MessageKey, attachments: MailAttachment[]) =>
    invoke("mail_forward_attachments", { ...key, attachments }),
  send: (m: OutgoingMail) => invoke("mail_send", { mail: m }),
  checkNew: () => invoke("mail_check_new"),
  saveAccount: (input: MailAccountInput) => invoke("mail_save_account", { input }),
  testAccount: (input: MailAccountInput) => invoke("mail_test_account", { input }),
  deleteAccount: (accountId: string) => invoke("mail_delete_account", { accountId }),
  detectProvider: (email: string) => invoke("mail_detect_provider", { email }),
  googleAvailable: () => invoke("mail_google_available"),
  signIn: (provider: "microsoft" | "google", loginHint: string | null) =>
    invoke(provider === "google" ? "mail_google_sign_in" : "mail_microsoft_sign_in", {
      loginHint,
    }),
  cancelSignIn: (provider: "microsoft" | "google") =>
    invoke(provider === "google" ? "mail_google_cancel" : "mail_microsoft_cancel"),
};

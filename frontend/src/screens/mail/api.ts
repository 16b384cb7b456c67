// Typed calls of the commands the mail screen uses; their records are the
// native declarations' (app/native/).
import type { CommandArgs } from "../../app/commands";
import { invoke } from "../../app/kelo";
import type {
  MailAccount,
  MailAttachment,
  MailServer,
  MailSummary,
  OutgoingMailInput,
} from "../../app/native/commands";

export type MailSecurity = MailServer["security"];
export type MailAuth = MailAccount["auth"];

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

// An account to save or test, with its password or sign-in session.
type AccountInput = CommandArgs<"mail_save_account">["input"];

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
  send: (m: OutgoingMailInput) => invoke("mail_send", { mail: m }),
  checkNew: () => invoke("mail_check_new"),
  saveAccount: (input: AccountInput) => invoke("mail_save_account", { input }),
  testAccount: (input: AccountInput) => invoke("mail_test_account", { input }),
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

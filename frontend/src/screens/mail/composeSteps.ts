// The message form's checks and its send (Compose.tsx): the recipients
// read from their fields, the question an empty subject or text raises,
// and the send of what the composer holds, its progress and outcome in the
// composer's store (so that a send ends the form wherever it is drawn).
import { errorText } from "../../app/kelo";
import { mail } from "./api";
import { type AddressField, readAddresses, writtenText } from "./format";
import type { Composer, Writing } from "./writing";

export type AddressKey = "to" | "cc" | "bcc";
export const ADDRESS_FIELDS: AddressKey[] = ["to", "cc", "bcc"];
export const FIELD_ID: Record<AddressKey, string> = { to: "compose-to", cc: "compose-cc", bcc: "compose-bcc" };

export type Recipients = Record<AddressKey, AddressField>;

// What the form asks before it closes or sends.
export type Question = null | "discard" | "noSubject" | "noText" | "noSubjectNoText";

export function readRecipients(w: Writing): Recipients {
  return { to: readAddresses(w.to), cc: readAddresses(w.cc), bcc: readAddresses(w.bcc) };
}

// The texts of each field that are not addresses; fields without any are
// left out.
export function refusedOf(recipients: Recipients): Partial<Record<AddressKey, string[]>> {
  const refused: Partial<Record<AddressKey, string[]>> = {};
  for (const k of ADDRESS_FIELDS) if (recipients[k].wrong.length > 0) refused[k] = recipients[k].wrong;
  return refused;
}

// The question to ask before sending a message without a subject or
// without text of its own (`below`: what stands under it, the signature
// and the quote); null when there is none to ask.
export function emptyQuestion(c: Composer, w: Writing, below: string[]): Question {
  const noSubject = w.subject.trim() === "";
  // A forward passes the original on: its own text may stay empty.
  const noText = c.mode !== "forward" && writtenText(w.body, below) === "";
  return noSubject && noText ? "noSubjectNoText" : noSubject ? "noSubject" : noText ? "noText" : null;
}

export async function deliver(c: Composer, accountId: string, recipients: Recipients): Promise<void> {
  const { writing } = c;
  writing.update({ sending: true, error: "" });
  const now = writing.get();
  try {
    await mail.send({
      account_id: accountId,
      to: recipients.to.addresses,
      cc: recipients.cc.addresses,
      bcc: recipients.bcc.addresses,
      subject: now.subject,
      body: now.body,
      in_reply_to: c.draft.inReplyTo,
      references: c.draft.references,
      attachments: now.files.map((f) => f.id),
    });
    writing.update({ sending: false, sent: true });
  } catch (e) {
    writing.update({ sending: false, error: errorText(e) });
  }
}

// Files the user attaches to a message, in the form send_to_llm takes: text
// files as their text, PDFs and images as Base64 for the provider that reads
// them and by name only for the others, anything else by name and size only.
import { PROVIDERS } from "../../app/providerSettings";

export interface Attachment {
  name: string;
  mime: string;
  size: number;
  kind: "text" | "pdf" | "image" | "file";
  data: string;
}

const TEXT_NAMES = /\.(txt|md|markdown|csv|tsv|json|xml|ya?ml|log|ini|toml|html?|css|js|ts|sql|py|sh)$/i;

export function attachmentKind(name: string, mime: string): Attachment["kind"] {
  const m = mime.toLowerCase();
  if (m === "application/pdf" || /\.pdf$/i.test(name)) return "pdf";
  if (m.startsWith("image/")) return "image";
  if (m.startsWith("text/") || m === "application/json" || m === "application/xml" || TEXT_NAMES.test(name))
    return "text";
  return "file";
}

export function bytesToBase64(bytes: Uint8Array): string {
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

// Whether the provider of this type uses the bytes of PDFs and images (its
// entry of PROVIDERS says so): the agent saves them for its own file tool;
// every other provider is told only their names.
export function usesFileBytes(providerType: string): boolean {
  return PROVIDERS.some((p) => p.type === providerType && p.readsFiles === true);
}

// Reads `file` as the provider of `providerType` takes it: the bytes of a
// PDF or image are read only when that provider uses them.
export async function readAttachment(file: File, providerType: string): Promise<Attachment> {
  const mime = file.type || "application/octet-stream";
  const kind = attachmentKind(file.name, mime);
  let data = "";
  if (kind === "text") data = await file.text();
  else if ((kind === "pdf" || kind === "image") && usesFileBytes(providerType))
    data = bytesToBase64(new Uint8Array(await file.arrayBuffer()));
  return { name: file.name, mime, size: file.size, kind, data };
}

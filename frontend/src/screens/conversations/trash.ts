// The conversations' trash. The store marks a conversation as in the trash
// (is_trash, set by saving the whole record) and lists only the others, so
// the page remembers which ids it moved there, per user, to show them again
// for restoring or deleting for good.
import { invoke } from "../../app/kelo";
import type { Conversation } from "../../app/native/commands";

const STORE = "ui.json";

export function trashKey(userKey: string): string {
  return "trash:" + userKey;
}

export async function trashedIds(userKey: string): Promise<string[]> {
  const v = await invoke("plugin:store|get", { path: STORE, key: trashKey(userKey) });
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
}

async function writeIds(userKey: string, ids: string[]): Promise<void> {
  await invoke("plugin:store|set", { path: STORE, key: trashKey(userKey), value: ids });
  await invoke("plugin:store|save", { path: STORE });
}

async function setTrash(id: string, inTrash: boolean): Promise<void> {
  const c = await invoke("get_conversation", { id });
  if (!c) return;
  await invoke("save_conversation", { conversation: { ...c, is_trash: inTrash } });
}

export async function moveToTrash(userKey: string, id: string): Promise<void> {
  await setTrash(id, true);
  const ids = await trashedIds(userKey);
  if (!ids.includes(id)) await writeIds(userKey, [...ids, id]);
}

export async function restoreFromTrash(userKey: string, id: string): Promise<void> {
  await setTrash(id, false);
  await forget(userKey, id);
}

export async function forget(userKey: string, id: string): Promise<void> {
  const ids = await trashedIds(userKey);
  if (ids.includes(id))
    await writeIds(
      userKey,
      ids.filter((x) => x !== id),
    );
}

// The conversations in the trash, newest change first. Ids whose record is
// gone, or no longer in the trash, are forgotten.
export async function listTrash(userKey: string): Promise<Conversation[]> {
  const ids = await trashedIds(userKey);
  const found: Conversation[] = [];
  const keep: string[] = [];
  for (const id of ids) {
    const c = await invoke("get_conversation", { id });
    if (c && c.is_trash) {
      found.push(c);
      keep.push(id);
    }
  }
  if (keep.length !== ids.length) await writeIds(userKey, keep);
  return found.sort((a, b) => b.updated_at - a.updated_at);
}

// What the user is writing in this window (a message, the chat's question),
// kept in the page's own file "kept.json" while it is typed, so that a
// close, a crash or a kill loses none of it. Each window keeps its record
// under a key of its own ("writing:<window>") and says that it is open
// under another ("window:<window>", the time it last said so, every
// ALIVE_EVERY_MS): two windows on one data folder never write each other's
// keys. A record whose window has not said so for ALIVE_FOR_MS, or that
// said goodbye, belongs to no open window, and the next window to look
// takes it over. A page loaded again is a window of a new name: what its
// page before kept is taken up once that one is seen gone. (The page's
// session storage is no name of a window: WebKit hands it to the next
// start too.)
//
//   keepPart(part, value)  this window's record holds `value` under `part`
//                          (null: nothing); written KEEP_DELAY_MS after
//                          the last change, not with every key pressed.
//   flushKept()            writes what waits to be written, now.
//   leaveWindow()          flushKept(), then says goodbye: what is kept
//                          is free for the next window at once.
//   findKept(found)        hands `found` each record of a window gone, once,
//                          and takes them over; looks again while this
//                          window is open. Returns the function that stops
//                          it.
import { invoke } from "./kelo";

export const KEPT_FILE = "kept.json";
export const KEEP_DELAY_MS = 400;
export const ALIVE_EVERY_MS = 5_000;
export const ALIVE_FOR_MS = 20_000;

const WRITING = "writing:";
const WINDOW = "window:";

export type KeptRecord = Record<string, unknown>;

function newName(): string {
  if (typeof crypto !== "undefined" && "randomUUID" in crypto) return crypto.randomUUID();
  return Math.random().toString(36).slice(2) + Date.now().toString(36);
}

let name = "";
const own = (): string => (name ||= newName());

const record: KeptRecord = {};
let pending: ReturnType<typeof setTimeout> | undefined;
// One write after the other, in the order they were asked for.
let queue: Promise<void> = Promise.resolve();

function queued(step: () => Promise<unknown>): Promise<void> {
  queue = queue.then(step).then(
    () => {},
    () => {},
  );
  return queue;
}

export function flushKept(): Promise<void> {
  clearTimeout(pending);
  pending = undefined;
  const value = Object.keys(record).length > 0 ? { ...record } : null;
  const key = WRITING + own();
  return queued(async () => {
    if (value) await invoke("plugin:store|set", { path: KEPT_FILE, key, value });
    else await invoke("plugin:store|delete", { path: KEPT_FILE, key });
    await invoke("plugin:store|save", { path: KEPT_FILE });
  });
}

export function keepPart(part: string, value: unknown): void {
  if (value === null || value === undefined) {
    if (!(part in record)) return;
    delete record[part];
  } else record[part] = value;
  clearTimeout(pending);
  pending = setTimeout(() => void flushKept(), KEEP_DELAY_MS);
}

// What this window keeps now (a copy).
export function keptNow(): KeptRecord {
  return { ...record };
}

function sayAlive(): Promise<void> {
  return queued(async () => {
    await invoke("plugin:store|set", { path: KEPT_FILE, key: WINDOW + own(), value: Date.now() });
    await invoke("plugin:store|save", { path: KEPT_FILE });
  });
}

export async function leaveWindow(): Promise<void> {
  await flushKept();
  await queued(async () => {
    await invoke("plugin:store|delete", { path: KEPT_FILE, key: WINDOW + own() });
    await invoke("plugin:store|save", { path: KEPT_FILE });
  });
}

function isRecord(v: unknown): v is KeptRecord {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

// The windows that said they are open, each with when it last said so.
function aliveAt(entries: [string, unknown][]): Map<string, number> {
  const alive = new Map<string, number>();
  for (const [k, v] of entries) if (k.startsWith(WINDOW) && typeof v === "number") alive.set(k.slice(WINDOW.length), v);
  return alive;
}

export function findKept(found: (kept: KeptRecord) => void): () => void {
  let stopped = false;
  const handed = new Set<string>();
  const look = async () => {
    const entries = await invoke("plugin:store|entries", { path: KEPT_FILE });
    if (stopped) return;
    const now = Date.now();
    const alive = aliveAt(entries);
    const gone: string[] = [];
    for (const [k, v] of entries) {
      if (!k.startsWith(WRITING)) continue;
      const id = k.slice(WRITING.length);
      const said = alive.get(id);
      if (id === own() || handed.has(id) || (said !== undefined && Math.abs(now - said) < ALIVE_FOR_MS)) continue;
      handed.add(id);
      if (isRecord(v)) found(v);
      gone.push(id);
    }
    // Windows gone long ago that left nothing are forgotten too.
    for (const [id, said] of alive) if (id !== own() && Math.abs(now - said) >= ALIVE_FOR_MS) gone.push(id);
    if (gone.length === 0) return;
    // What was taken over is in this window's record before the other's goes.
    await flushKept();
    await queued(async () => {
      for (const id of gone) {
        await invoke("plugin:store|delete", { path: KEPT_FILE, key: WRITING + id });
        await invoke("plugin:store|delete", { path: KEPT_FILE, key: WINDOW + id });
      }
      await invoke("plugin:store|save", { path: KEPT_FILE });
    });
  };
  const round = () => {
    void sayAlive();
    void look().catch(() => {});
  };
  round();
  const every = setInterval(round, ALIVE_EVERY_MS);
  return () => {
    stopped = true;
    clearInterval(every);
  };
}

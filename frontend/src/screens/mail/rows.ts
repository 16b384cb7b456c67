// The rows of the message list on screen: one folder's pages loaded as the
// list scrolls (a sparse array of the folder's total, holding only the
// pages near the rows shown and the selection), the unified inbox grown a
// page at a time up to the command's limit, or a search's answer.
import { errorText } from "../../app/kelo";
import { createStore } from "../../app/store";
import type { MailSummary } from "../../app/native/commands";
import { mail, PAGE_SIZE, sameMessage } from "./api";
import { missingPages } from "./virtual";

export type ListSource =
  { kind: "folder"; accountId: string; folder: string } | { kind: "unified" } | { kind: "search"; query: string };

// The unified inbox's most rows in one answer.
export const UNIFIED_MAX = 200;

// A folder keeps the pages within this many rows of the window, so that a
// short scroll back finds its rows; pages further away are dropped and
// asked again when shown.
export const KEPT_AROUND = PAGE_SIZE;

export function sameSource(a: ListSource | null, b: ListSource | null): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

// Marks for the list benchmarks: when a page was asked, when its answer
// came and when its rows were on screen.
export function markPage(offset: number, what: "asked" | "answer" | "laid-out" | "shown"): void {
  if (typeof performance !== "undefined" && typeof performance.mark === "function")
    performance.mark(`mail-page:${offset}:${what}`);
}

export class MessageRows {
  rows: (MailSummary | undefined)[] = [];
  total = 0;
  offline: string | null = null;
  offlineAccounts: string[] = [];
  error = "";
  loading = false;
  private loaded = new Set<number>();
  private pending = new Set<number>();
  // The pages whose slots hold rows: the loaded ones, and after a deletion
  // the ones kept on screen until they are asked again.
  private held = new Set<number>();
  private unifiedLimit = PAGE_SIZE;
  // Counts the lists started from nothing (reload) and, within one, the
  // deletions made here: an answer asked before either describes rows that
  // have moved since, and is dropped (a page is asked again).
  private generation = 0;
  private edits = 0;
  // Offsets whose rows arrived since the last render.
  fresh: number[] = [];

  // Counts the changes; its listeners redraw.
  private changes = createStore(0);

  // `summaryChanged` hears of every change too (the screen shows the list's
  // errors and offline state from it).
  constructor(
    readonly source: ListSource,
    private summaryChanged: (rows: MessageRows) => void = () => {},
  ) {}

  // The list's own renderer: called on every change of the rows.
  subscribe(listener: () => void): () => void {
    return this.changes.subscribe(() => listener());
  }

  private changed(): void {
    this.summaryChanged(this);
    this.changes.set(this.changes.get() + 1);
  }

  count(): number {
    return this.source.kind === "folder" ? this.total : this.rows.length;
  }

  // Starts from nothing: the first page (or the whole answer).
  async reload(): Promise<void> {
    this.generation++;
    this.loaded.clear();
    this.pending.clear();
    this.held.clear();
    this.error = "";
    if (this.source.kind === "folder") {
      this.rows = [];
      await this.loadPage(0);
      return;
    }
    await this.loadWhole();
  }

  // Loads what the rows [start, end) need: the folder's missing pages and
  // the page of the row `keep` (the selection), or
  // the unified inbox's next page when the window reaches its end. A folder
  // drops its pages far from the window, except the ones that hold the row
  // `keep` (the selection) and its neighbours.
  ensure(start: number, end: number, keep = -1): void {
    if (this.source.kind === "folder") {
      this.dropFar(start, end, keep);
      const asked = (p: number) => this.loaded.has(p) || this.pending.has(p);
      for (const p of missingPages({ start, end: Math.min(end, this.total) }, PAGE_SIZE, asked)) void this.loadPage(p);
      // The row selected is read too, wherever the window is.
      if (keep >= 0 && keep < this.total)
        for (const p of missingPages({ start: keep, end: keep + 1 }, PAGE_SIZE, asked)) void this.loadPage(p);
      return;
    }
    if (
      this.source.kind === "unified" &&
      !this.loading &&
      end >= this.rows.length &&
      this.rows.length >= this.unifiedLimit &&
      this.unifiedLimit < UNIFIED_MAX
    ) {
      this.unifiedLimit = Math.min(UNIFIED_MAX, this.unifiedLimit + PAGE_SIZE);
      void this.loadWhole();
    }
  }

  // Whether the message belongs to this list's folder.
  private holds(m: MailSummary): boolean {
    return this.source.kind === "folder" && m.account_id === this.source.accountId && m.folder === this.source.folder;
  }

  private dropFar(start: number, end: number, keep: number): void {
    const overlaps = (p: number, from: number, to: number) => p < to && p + PAGE_SIZE > from;
    const near = (p: number) =>
      overlaps(p, start - KEPT_AROUND, end + KEPT_AROUND) || (keep >= 0 && overlaps(p, keep - 1, keep + 2));
    for (const p of [...this.held]) {
      if (near(p)) continue;
      this.held.delete(p);
      this.loaded.delete(p);
      const stop = Math.min(p + PAGE_SIZE, this.rows.length);
      for (let i = p; i < stop; i++) this.rows[i] = undefined;
    }
  }

  private async loadPage(offset: number): Promise<void> {
    if (this.source.kind !== "folder") return;
    const generation = this.generation;
    const edits = this.edits;
    this.pending.add(offset);
    this.loading = true;
    this.changed();
    let stale = false;
    try {
      markPage(offset, "asked");
      const page = await mail.page(this.source.accountId, this.source.folder, offset);
      if (generation !== this.generation) return;
      stale = edits !== this.edits;
      if (stale) return;
      markPage(offset, "answer");
      this.total = page.total;
      this.offline = page.offline;
      if (this.rows.length > page.total) this.rows.length = page.total;
      page.messages.forEach((m, i) => (this.rows[page.offset + i] = m));
      this.loaded.add(offset);
      this.held.add(offset);
      this.fresh.push(offset);
    } catch (e) {
      if (generation === this.generation) this.error = errorText(e);
    } finally {
      this.pending.delete(offset);
      if (stale) void this.loadPage(offset);
      else if (generation === this.generation) {
        this.loading = this.pending.size > 0;
        this.changed();
      }
    }
  }

  private async loadWhole(): Promise<void> {
    const generation = this.generation;
    const edits = this.edits;
    this.loading = true;
    this.changed();
    let stale = false;
    try {
      if (this.source.kind === "unified") {
        const list = await mail.unified(this.unifiedLimit);
        if (generation !== this.generation) return;
        stale = edits !== this.edits;
        if (stale) return;
        this.rows = list.messages;
        this.offlineAccounts = list.offline;
        this.error = list.errors.map((e) => e.message).join("\n");
      } else if (this.source.kind === "search") {
        const found = await mail.search(this.source.query);
        if (generation !== this.generation) return;
        stale = edits !== this.edits;
        if (stale) return;
        this.rows = found;
      }
      this.total = this.rows.length;
    } catch (e) {
      if (generation === this.generation) this.error = errorText(e);
    } finally {
      if (stale) void this.loadWhole();
      else if (generation === this.generation) {
        this.loading = false;
        this.changed();
      }
    }
  }

  // A row changed here (flags): kept until the next answer replaces it.
  update(m: MailSummary): void {
    const i = this.rows.findIndex((r) => r !== undefined && sameMessage(r, m));
    if (i >= 0) {
      this.rows[i] = m;
      this.changed();
    }
  }

  // A row deleted here: the rows after it move up. A message of this folder
  // whose page was dropped moved the pages too, though no row is here.
  remove(m: MailSummary): void {
    const i = this.rows.findIndex((r) => r !== undefined && sameMessage(r, m));
    if (i >= 0) this.rows.splice(i, 1);
    else if (!this.holds(m)) return;
    this.edits++;
    if (this.total > 0) this.total--;
    // The server's pages moved by one: each is asked again when shown, and
    // the rows kept meanwhile moved across the pages' bounds.
    if (this.source.kind === "folder") {
      this.loaded.clear();
      this.held.clear();
      this.rows.forEach((r, at) => r && this.held.add(at - (at % PAGE_SIZE)));
    }
    this.changed();
  }
}

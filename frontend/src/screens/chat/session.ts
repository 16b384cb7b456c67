// The state of one chat conversation in the page: its messages, the turn in
// progress with its streamed text, tool activity and usage, and the
// conversation's record on the native side.
//
// A turn is one send_to_llm call; its events carry the request id that the
// call passed. Streamed text is shown once per animation frame, whatever
// the number of chunks in between. There is no command that cancels a turn:
// stop() ends the turn in the page, keeps the text received so far and drops
// the turn's further events and its reply.
import type { EventName, EventPayload } from "../../app/commands";
import { errorText, invoke, listen } from "../../app/kelo";
import { createStore } from "../../app/store";
import { shortened } from "../../app/textCut";
import type { ProviderConfig } from "../../app/providerSettings";
import type { ChatMessage, ChatReply, ConversationInput } from "../../app/native/commands";
import type { Attachment } from "./attachments";

export interface ToolActivity {
  step?: number;
  index: number;
  name: string;
  // The back end's title of the tool, when it gives one.
  title?: string;
  inputPreview: string;
  done: boolean;
  ok?: boolean;
  preview?: string;
  full?: string;
}

export interface ChatEntry {
  key: number;
  role: "user" | "assistant";
  // The answer's text after its last tool call (all of it without tools):
  // what the conversation keeps.
  content: string;
  // The texts the model wrote before each of its tool calls, shown above
  // them as paragraphs of their own; a tool's `step` is the number of texts
  // before it.
  earlier?: string[];
  attachments?: string[];
  tools: ToolActivity[];
  usage?: { input: number; output: number };
  toolCalls?: number;
  state: "done" | "streaming" | "stopped" | "error";
  error?: string;
  // The turn could not reach the back end's tools: why, in its own text.
  noTools?: string;
}

export interface SendOptions {
  text: string;
  domain: string;
  provider: ProviderConfig;
  attachments?: Attachment[];
}

type Schedule = (f: () => void) => void;

// The whole text of an answer as shown: its earlier texts and its last one.
// A text of many megabytes is not copied to see whether it is blank.
export function answerText(e: ChatEntry): string {
  const texts = [...(e.earlier ?? []), e.content].filter((t) => /\S/.test(t));
  return texts.length === 1 ? texts[0] : texts.join("\n\n");
}

// The reply's text replaces the last text; a reply that carries the earlier
// texts too (a provider that sends the whole answer) replaces them all.
function takeFinal(e: ChatEntry, text: string): void {
  const earlier = e.earlier ?? [];
  if (earlier.length > 0 && text.trimStart().startsWith(earlier[0].trim())) e.earlier = [];
  e.content = text;
}

function newId(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  const b = new Uint8Array(16);
  c.getRandomValues(b);
  return Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
}

const defaultSchedule: Schedule = (f) =>
  typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => f()) : setTimeout(f, 0);

const NAME_LENGTH = 60;

// The stored name and session id of a conversation, from the lists of
// conversations: a conversation of many megabytes is not read whole at each
// save to learn them. One in the trash, which neither list shows, is read.
async function storedSummary(id: string): Promise<{ name?: string | null; chat_session_id?: string | null } | null> {
  for (const archived of [false, true]) {
    const found = (await invoke("list_conversations", { archived })).find((c) => c.id === id);
    if (found) return found;
  }
  return invoke("get_conversation", { id });
}

export class ChatSession {
  entries: ChatEntry[] = [];
  conversationId: string | null = null;
  domain = "";
  saveError = "";
  private name: string | null = null;
  private chatSessionId: string | null = null;
  private active: { requestId: string; entry: ChatEntry } | null = null;
  private nextKey = 1;
  private lastSend: { key: number; attachments: Attachment[] } | null = null;
  // Counts the saves of the conversation, for lists that show it.
  saves = 0;
  // Counts the changes; its listeners redraw.
  private changes = createStore(0);
  private scheduled = false;
  private unlisteners: (() => void)[] = [];

  constructor(private schedule: Schedule = defaultSchedule) {}

  get busy(): boolean {
    return this.active !== null;
  }

  subscribe(l: () => void): () => void {
    return this.changes.subscribe(() => l());
  }

  private notifyNow(): void {
    this.scheduled = false;
    this.changes.set(this.changes.get() + 1);
  }

  // Coalesces the changes of one frame into one redraw.
  private notifySoon(): void {
    if (this.scheduled) return;
    this.scheduled = true;
    this.schedule(() => this.notifyNow());
  }

  // Follows the chat events; call once, before the first send.
  async attach(): Promise<void> {
    const on = <E extends EventName>(event: E, f: (p: EventPayload<E>) => void) =>
      listen(event, f).then((stop) => this.unlisteners.push(stop));
    await Promise.all([
      on("chat:chunk", (p) => this.onChunk(p)),
      on("chat:tool_call", (p) => this.onToolCall(p)),
      on("chat:tool_result", (p) => this.onToolResult(p)),
      on("chat:usage", (p) => this.onUsage(p)),
      on("chat:no_tools", (p) => this.onNoTools(p)),
      on("chat:done", (p) => this.onDone(p)),
    ]);
  }

  detach(): void {
    for (const stop of this.unlisteners.splice(0)) stop();
  }

  private turn(requestId: unknown): ChatEntry | null {
    return this.active && this.active.requestId === requestId ? this.active.entry : null;
  }

  onChunk(p: EventPayload<"chat:chunk">): void {
    const e = this.turn(p.request_id);
    if (!e || typeof p.delta !== "string") return;
    e.content += p.delta;
    this.notifySoon();
  }

  onToolCall(p: EventPayload<"chat:tool_call">): void {
    const e = this.turn(p.request_id);
    if (!e) return;
    // The text so far ends before the tool; the model's next words start anew.
    if (e.content.trim() !== "") {
      e.earlier = [...(e.earlier ?? []), e.content];
      e.content = "";
    }
    const step = e.earlier?.length ?? 0;
    const title = p.title ? { title: p.title } : {};
    e.tools = [
      ...e.tools,
      { step, index: p.index, name: p.name, ...title, inputPreview: p.input_preview, done: false },
    ];
    this.notifySoon();
  }

  onToolResult(p: EventPayload<"chat:tool_result">): void {
    const e = this.turn(p.request_id);
    if (!e) return;
    const result = { done: true, ok: p.ok, preview: p.preview, full: p.full };
    let found = false;
    e.tools = e.tools.map((t) => {
      if (found || t.index !== p.index || t.name !== p.name || t.done) return t;
      found = true;
      return { ...t, ...result };
    });
    if (!found)
      e.tools = [
        ...e.tools,
        { step: e.earlier?.length ?? 0, index: p.index, name: p.name, inputPreview: "", ...result },
      ];
    this.notifySoon();
  }

  onUsage(p: EventPayload<"chat:usage">): void {
    const e = this.turn(p.request_id);
    if (!e) return;
    e.usage = { input: p.input_tokens, output: p.output_tokens };
    this.notifySoon();
  }

  onNoTools(p: EventPayload<"chat:no_tools">): void {
    const e = this.turn(p.request_id);
    if (!e) return;
    e.noTools = p.detail;
    this.notifySoon();
  }

  onDone(p: EventPayload<"chat:done">): void {
    const e = this.turn(p.request_id);
    if (!e || typeof p.delta !== "string") return;
    takeFinal(e, p.delta);
    this.notifySoon();
  }

  // Opens a stored conversation; null starts a new one.
  async open(id: string | null): Promise<void> {
    this.stop();
    this.entries = [];
    this.conversationId = null;
    this.name = null;
    this.chatSessionId = null;
    this.saveError = "";
    if (id !== null) {
      const c = await invoke("get_conversation", { id });
      if (!c) throw new Error("not found");
      this.conversationId = c.id;
      this.name = c.name ?? null;
      this.chatSessionId = c.chat_session_id ?? null;
      this.domain = c.domain_context ?? "";
      this.entries = c.messages
        .filter((m) => m.role === "user" || m.role === "assistant")
        .map((m) => ({
          key: this.nextKey++,
          role: m.role as "user" | "assistant",
          content: m.content,
          tools: [],
          state: "done" as const,
        }));
    }
    this.notifyNow();
  }

  // A stopped answer keeps all the text it got; a finished one its reply.
  private history(): ChatMessage[] {
    return this.entries
      .filter((e) => e.state !== "error")
      .map((e) => ({ role: e.role, content: e.state === "stopped" ? answerText(e) : e.content }))
      .filter((m) => m.content !== "");
  }

  // Whether the last answer failed or was stopped, so that its question can
  // be asked again.
  get canRetry(): boolean {
    const last = this.entries.at(-1);
    return (
      !this.active &&
      this.entries.length >= 2 &&
      last?.role === "assistant" &&
      (last.state === "error" || last.state === "stopped") &&
      this.entries[this.entries.length - 2].role === "user"
    );
  }

  // Asks the last question again in place of its failed or stopped answer,
  // with the provider and domain chosen now (the files it carried go again
  // when this page sent them).
  async retry(o: { domain: string; provider: ProviderConfig }): Promise<void> {
    if (!this.canRetry) return;
    const question = this.entries[this.entries.length - 2];
    const attachments = this.lastSend?.key === question.key ? this.lastSend.attachments : [];
    this.entries = this.entries.slice(0, -2);
    await this.send({ text: question.content, domain: o.domain, provider: o.provider, attachments });
  }

  async send(o: SendOptions): Promise<void> {
    if (this.active) return;
    const text = o.text;
    const attachments = o.attachments ?? [];
    if (text.trim() === "" && attachments.length === 0) return;
    const history = this.history();
    if (!this.conversationId) {
      this.conversationId = newId();
      const first = text.trim().split("\n")[0] || (attachments[0]?.name ?? "");
      this.name = shortened(first, NAME_LENGTH);
    }
    this.domain = o.domain;
    const user: ChatEntry = {
      key: this.nextKey++,
      role: "user",
      content: text,
      attachments: attachments.map((a) => a.name),
      tools: [],
      state: "done",
    };
    const answer: ChatEntry = { key: this.nextKey++, role: "assistant", content: "", tools: [], state: "streaming" };
    this.entries = [...this.entries, user, answer];
    this.lastSend = { key: user.key, attachments };
    const requestId = newId();
    this.active = { requestId, entry: answer };
    this.notifyNow();
    let reply: ChatReply | null = null;
    let failure: string | null = null;
    try {
      reply = await invoke("send_to_llm", {
        userMessage: text,
        domain: o.domain,
        providerConfig: o.provider,
        requestId,
        attachments,
        history,
        conversationId: this.conversationId,
      });
    } catch (e) {
      failure = errorText(e);
    }
    if (!this.active || this.active.requestId !== requestId) return; // stopped meanwhile
    this.active = null;
    if (reply) {
      if (typeof reply.text === "string") takeFinal(answer, reply.text);
      answer.toolCalls = reply.tool_calls_count;
      if (reply.usage) answer.usage = { input: reply.usage.input_tokens, output: reply.usage.output_tokens };
      answer.state = "done";
    } else {
      answer.state = "error";
      answer.error = failure ?? "";
    }
    this.entries = [...this.entries];
    this.notifyNow();
    await this.save();
  }

  stop(): void {
    if (!this.active) return;
    const e = this.active.entry;
    this.active = null;
    e.state = "stopped";
    e.tools = e.tools.map((t) => (t.done ? t : { ...t, done: true }));
    this.entries = [...this.entries];
    this.notifyNow();
    void this.save();
  }

  private async save(): Promise<void> {
    if (!this.conversationId) return;
    // The name and session id may have changed elsewhere (the conversations
    // screen renames); the saved record keeps the stored ones.
    try {
      const stored = await storedSummary(this.conversationId);
      if (stored) {
        this.name = stored.name ?? null;
        this.chatSessionId = stored.chat_session_id ?? null;
      }
    } catch {
      // Saving below reports the store's trouble.
    }
    const record: ConversationInput = {
      id: this.conversationId,
      domain_context: this.domain,
      messages: this.history(),
    };
    if (this.name) record.name = this.name;
    if (this.chatSessionId) record.chat_session_id = this.chatSessionId;
    try {
      await invoke("save_conversation", { conversation: record });
      this.saveError = "";
      this.saves++;
    } catch (e) {
      this.saveError = errorText(e);
    }
    this.notifyNow();
  }
}

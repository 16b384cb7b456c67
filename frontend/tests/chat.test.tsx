import "./dom";
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { render } from "preact";
import { act } from "preact/test-utils";
import { setChartDrawer } from "../src/blocks/charts";
import type { CommandArgs } from "../src/app/commands";
import { setBridge, type KeloBridge } from "../src/app/kelo";
import { fakeChannel } from "./channel";
import { providerForm, resetProviderConfig, setProviderForm } from "../src/app/providerSettings";
import { ChatScreen, chatSession, spokenText } from "../src/screens/chat";
import { readAttachment } from "../src/screens/chat/attachments";
import { FRAME_CHARS, MORE_CHARS, SHOWN_CHARS } from "../src/screens/chat/Answer";
import { GROUP_CHARS } from "../src/markdown/render";
import { ToolPreview } from "../src/screens/chat/ToolPreview";
import { currentRoute } from "../src/app/router";
import type { ChatReply, Conversation, ConversationInput } from "../src/app/native/commands";
import { Message } from "../src/screens/chat/Message";
import { answerText, ChatSession } from "../src/screens/chat/session";
import { updateSession } from "../src/screens/signin/session";
import { settle } from "./dom";
import { click, mount, type } from "./ui";

setChartDrawer(() => () => {});

// The arguments of the commands the chat sends.
type SentArgs = CommandArgs<"send_to_llm"> & CommandArgs<"save_conversation"> & CommandArgs<"get_conversation">;

// The native side as the chat sees it: events by name, send_to_llm answered
// when the test says so.
function fakeNative() {
  const saved: ConversationInput[] = [];
  let answer: { resolve: (v: unknown) => void; reject: (e: unknown) => void } | null = null;
  const stored: Record<string, ConversationInput> = {};
  const bridge = fakeChannel({
    send_to_llm: () =>
      new Promise<ChatReply>((resolve, reject) => (answer = { resolve: resolve as (v: unknown) => void, reject })),
    save_conversation: (args) => {
      const conversation = args.conversation as ConversationInput;
      saved.push(conversation);
      stored[conversation.id] = conversation;
      return null;
    },
    get_conversation: (args) => (stored[args.id] as Conversation | undefined) ?? null,
    get_domains: () => ["vendas", "estoque"],
    list_conversations: () =>
      Object.values(stored).map((c) => ({
        id: c.id,
        name: c.name ?? undefined,
        domain_context: c.domain_context ?? "",
        updated_at: 0,
        message_count: c.messages.length,
        is_archived: false,
        is_trash: false,
      })),
    delete_conversation: (args) => {
      delete stored[args.id];
      return null;
    },
    list_provider_models: () => [["m1", "Modelo 1"]],
    "plugin:store|get": () => ({ type: "ollama", model: "m1" }),
  });
  const calls = bridge.calls as unknown as { cmd: string; args: SentArgs }[];
  const emit = (event: string, payload: object) => bridge.emit(event, payload);
  const requestId = () => calls.filter((c) => c.cmd === "send_to_llm").pop()!.args.requestId as string;
  return { bridge, calls, saved, stored, emit, requestId, reply: () => answer! };
}

const now = (f: () => void) => f();

const SIGNED_IN = {
  username: "bia",
  database: "acme_db",
  user_id: null,
  ui_theme: null,
  accessible_tenants: [],
  role: "member",
};

describe("chat turn", () => {
  it("saves with the name and session id stored meanwhile, reading no long conversation whole for them", async () => {
    // Where the conversation is when its turn ends: listed among the active
    // or the archived ones, or in the trash, which no list shows (read then).
    const cases: { where: "active" | "archived" | "trash"; reads: number }[] = [
      { where: "active", reads: 0 },
      { where: "archived", reads: 0 },
      { where: "trash", reads: 1 },
    ];
    for (const { where, reads } of cases) {
      const long = "Parágrafo de análise das vendas. ".repeat(40_000);
      const stored: Conversation = {
        id: "c1",
        name: "Antes",
        domain_context: "vendas",
        messages: [
          { role: "user", content: "Relatório do ano" },
          { role: "assistant", content: long },
        ],
        created_at: 1,
        updated_at: 2,
        is_archived: false,
        is_trash: false,
      };
      const saved: ConversationInput[] = [];
      const bridge = fakeChannel({
        get_conversation: () => stored,
        list_conversations: ({ archived }) =>
          stored.is_trash || stored.is_archived !== archived
            ? []
            : [
                {
                  id: stored.id,
                  name: stored.name ?? undefined,
                  domain_context: stored.domain_context,
                  updated_at: stored.updated_at,
                  is_archived: stored.is_archived,
                  is_trash: stored.is_trash,
                  message_count: stored.messages.length,
                  chat_session_id: stored.chat_session_id ?? undefined,
                },
              ],
        send_to_llm: () => ({ text: "Pronto.", tool_calls_count: 0 }),
        save_conversation: ({ conversation }) => {
          saved.push(conversation as ConversationInput);
          return null;
        },
      });
      setBridge(bridge);
      const s = new ChatSession(now);
      await s.open("c1");
      // Renamed, given a session and moved elsewhere while it was open.
      stored.name = "Depois";
      stored.chat_session_id = "sessao-9";
      stored.is_archived = where === "archived";
      stored.is_trash = where === "trash";
      const before = bridge.calls.length;
      await s.send({ text: "E agora?", domain: "vendas", provider: { type: "ollama" } });
      const read = bridge.calls.slice(before).filter((c) => c.cmd === "get_conversation").length;
      assert.equal(read, reads, `${where}: the stored conversation read ${read} times`);
      assert.equal(saved.length, 1, where);
      assert.deepEqual([saved[0].name, saved[0].chat_session_id], ["Depois", "sessao-9"], where);
      assert.equal(saved[0].messages[1].content, long, where);
    }
  });

  it("names a conversation on whole characters and sends half a character as U+FFFD", async () => {
    const a = "a".repeat(57);
    const cases: { what: string; text: string; name: string; sent: string }[] = [
      // A character outside the basic plane at index 58 stays out whole.
      { what: "a pair at the cut", text: a + "b😀 resto", name: a + "b…", sent: a + "b😀 resto" },
      { what: "a pair that fits", text: a + "😀b resto", name: a + "😀…", sent: a + "😀b resto" },
      { what: "a pair that ends the name", text: a + "b😀", name: a + "b😀", sent: a + "b😀" },
      // Typed or pasted half characters, on their own or next to a whole one.
      {
        what: "unpaired surrogates",
        text: "Pedido \ud83d de mar\udc00ço 😀\ud800",
        name: "Pedido \ufffd de mar\ufffdço 😀\ufffd",
        sent: "Pedido \ufffd de mar\ufffdço 😀\ufffd",
      },
    ];
    for (const c of cases) {
      const n = fakeNative();
      // The native side refuses a whole call that holds half a character
      // (JSON.stringify writes it as an escape, and only it).
      const strict: KeloBridge = {
        invoke: (cmd, args) =>
          /\\ud[89a-f][0-9a-f]{2}/i.test(JSON.stringify(args) ?? "")
            ? Promise.reject("mensagem inválida no canal de comandos")
            : n.bridge.invoke(cmd, args),
        listen: (event, handler) => n.bridge.listen(event, handler),
      };
      setBridge(strict);
      const s = new ChatSession(now);
      await s.attach();
      const sending = s.send({ text: c.text, domain: "vendas", provider: { type: "ollama" } });
      assert.equal(n.requestId().length > 0, true, c.what);
      n.reply().resolve({ text: "Pronto.", tool_calls_count: 0 });
      await sending;
      assert.equal(s.saveError, "", c.what);
      const saved = n.saved.at(-1)!;
      assert.deepEqual([saved.name, saved.messages[0].content], [c.name, c.sent], c.what);
      assert.ok(saved.name!.length <= 60, c.what);
      const send = n.calls.find((x) => x.cmd === "send_to_llm")!.args;
      assert.equal(send.userMessage, c.sent, c.what);
      s.detach();
    }
  });

  it("says in its answer when the turn could not reach the company's data, the native text under Detalhes", async () => {
    const n = fakeNative();
    setBridge(n.bridge);
    const s = new ChatSession(now);
    await s.attach();
    const sending = s.send({ text: "Quanto vendemos?", domain: "vendas", provider: { type: "ollama" } });
    const id = n.requestId();
    n.emit("chat:no_tools", { request_id: "other", detail: "não é desta" });
    n.emit("chat:no_tools", { request_id: id, detail: "Request failed: Couldn't connect to server" });
    n.reply().resolve({ text: "Não sei os números.", tool_calls_count: 0 });
    await sending;
    const a = s.entries[1];
    assert.equal(a.noTools, "Request failed: Couldn't connect to server");
    const root = document.createElement("div");
    render(<Message entry={a} streaming={false} onAction={() => {}} />, root);
    const note = root.querySelector(".msg-no-data");
    assert.equal(
      note?.querySelector("p.error")?.textContent,
      "Sem acesso aos dados da empresa agora: a resposta não usa os seus dados.",
    );
    assert.equal(note?.querySelector(".error-details pre")?.textContent, "Request failed: Couldn't connect to server");
    render(null, root);
    // A turn that reached them says nothing of it.
    const next = s.send({ text: "E abril?", domain: "vendas", provider: { type: "ollama" } });
    n.reply().resolve({ text: "Abril: R$ 5", tool_calls_count: 1 });
    await next;
    assert.equal(s.entries[3].noTools, undefined);
    s.detach();
    setBridge(null);
  });

  it("streams its own events, ignores others', then takes the reply and saves", async () => {
    const n = fakeNative();
    setBridge(n.bridge);
    const s = new ChatSession(now);
    await s.attach();
    const sending = s.send({ text: "Quanto vendemos?\nEm março", domain: "vendas", provider: { type: "ollama" } });
    const id = n.requestId();
    n.emit("chat:chunk", { request_id: id, delta: "Vou ver" });
    n.emit("chat:chunk", { request_id: "other", delta: "XXX" });
    n.emit("chat:chunk", { request_id: id, delta: " o total." });
    n.emit("chat:tool_call", { request_id: id, name: "sales_total", index: 1, input_preview: '{"mes":3}' });
    n.emit("chat:tool_result", {
      request_id: id,
      name: "sales_total",
      index: 1,
      ok: true,
      preview: "3 registros",
      full: "[…]",
    });
    n.emit("chat:chunk", { request_id: id, delta: "das" });
    n.emit("chat:usage", { request_id: id, input_tokens: 10, output_tokens: 2 });
    const a = s.entries[1];
    // The text before the tool call stays a paragraph of its own.
    assert.deepEqual([a.earlier, a.content], [["Vou ver o total."], "das"]);
    assert.deepEqual(a.tools, [
      {
        step: 1,
        index: 1,
        name: "sales_total",
        inputPreview: '{"mes":3}',
        done: true,
        ok: true,
        preview: "3 registros",
        full: "[…]",
      },
    ]);
    assert.deepEqual(a.usage, { input: 10, output: 2 });
    assert.equal(s.busy, true);
    n.reply().resolve({ text: "Vendas: R$ 10", tool_calls_count: 1, usage: { input_tokens: 30, output_tokens: 5 } });
    await sending;
    assert.equal(s.busy, false);
    assert.equal(a.content, "Vendas: R$ 10");
    assert.equal(answerText(a), "Vou ver o total.\n\nVendas: R$ 10");
    assert.deepEqual(a.usage, { input: 30, output: 5 });
    const send = n.calls.find((c) => c.cmd === "send_to_llm")!.args;
    assert.deepEqual(
      [send.userMessage, send.domain, send.history, send.conversationId],
      ["Quanto vendemos?\nEm março", "vendas", [], s.conversationId],
    );
    assert.deepEqual(n.saved.at(-1), {
      id: s.conversationId,
      name: "Quanto vendemos?",
      domain_context: "vendas",
      messages: [
        { role: "user", content: "Quanto vendemos?\nEm março" },
        { role: "assistant", content: "Vendas: R$ 10" },
      ],
    });

    // The next turn carries the history; a renamed conversation keeps its name.
    n.stored[s.conversationId!].name = "Renomeada";
    const next = s.send({ text: "E abril?", domain: "vendas", provider: { type: "ollama" } });
    assert.equal(n.calls.filter((c) => c.cmd === "send_to_llm").pop()!.args.history?.length, 2);
    n.reply().reject("Falha do provedor: 500");
    await next;
    assert.equal(s.entries[3].state, "error");
    assert.equal(s.entries[3].error, "Falha do provedor: 500");
    assert.equal(n.saved.at(-1)?.name, "Renomeada");
    assert.equal(n.saved.at(-1)?.messages.length, 3);
  });

  it("stops: keeps the text so far, drops later events and the reply", async () => {
    const n = fakeNative();
    setBridge(n.bridge);
    const s = new ChatSession(now);
    await s.attach();
    const sending = s.send({ text: "Oi", domain: "", provider: { type: "ollama" } });
    const id = n.requestId();
    n.emit("chat:chunk", { request_id: id, delta: "Olá" });
    n.emit("chat:tool_call", { request_id: id, name: "t", index: 1, input_preview: "{}" });
    s.stop();
    n.emit("chat:chunk", { request_id: id, delta: " mundo" });
    n.reply().resolve({ text: "Olá mundo", tool_calls_count: 0 });
    await sending;
    await settle();
    const a = s.entries[1];
    assert.deepEqual([a.state, answerText(a), a.tools[0].done], ["stopped", "Olá", true]);
    assert.equal(n.saved.at(-1)?.messages.at(-1)?.content, "Olá");
  });

  it("reads an answer out as words, without the blocks' data and the marks", () => {
    const md =
      '# Vendas\n\n**Total**: 10\n\n```kelo-block\n{"type":"kpi_card","title":"X"}\n```\n\n| Mês | Valor |\n|:--|--:|\n| Out | 120 |\n';
    assert.equal(spokenText(md), "Vendas Total : 10 Mês Valor Out 120");
  });

  it("asks a failed or stopped question again, with the provider chosen now", async () => {
    const n = fakeNative();
    setBridge(n.bridge);
    const s = new ChatSession(now);
    await s.attach();
    assert.equal(s.canRetry, false);
    const first = s.send({ text: "Quanto?", domain: "vendas", provider: { type: "none" } });
    n.reply().reject("Nenhum provedor configurado.");
    await first;
    assert.equal(s.canRetry, true);
    const again = s.retry({ domain: "estoque", provider: { type: "ollama" } });
    assert.equal(s.canRetry, false);
    const sent = n.calls.filter((c) => c.cmd === "send_to_llm");
    assert.deepEqual(
      [sent.length, sent[1].args.userMessage, sent[1].args.domain, sent[1].args.providerConfig, sent[1].args.history],
      [2, "Quanto?", "estoque", { type: "ollama" }, []],
    );
    // A reply that carries the whole answer replaces the text before the tool too.
    n.emit("chat:chunk", { request_id: n.requestId(), delta: "Vou ver." });
    n.emit("chat:tool_call", { request_id: n.requestId(), name: "t", index: 1, input_preview: "{}" });
    n.reply().resolve({ text: "Vou ver. Foram 3.", tool_calls_count: 1 });
    await again;
    assert.deepEqual(
      s.entries.map((e) => [e.role, answerText(e), e.state]),
      [
        ["user", "Quanto?", "done"],
        ["assistant", "Vou ver. Foram 3.", "done"],
      ],
    );
    assert.equal(s.canRetry, false);
    // Stopped, it can be asked again too.
    void s.send({ text: "E agora?", domain: "", provider: { type: "ollama" } });
    s.stop();
    assert.equal(s.canRetry, true);
  });

  it("reopens a stored conversation where it was", async () => {
    const n = fakeNative();
    setBridge(n.bridge);
    n.stored.c1 = {
      id: "c1",
      name: "X",
      domain_context: "estoque",
      messages: [
        { role: "user", content: "a" },
        { role: "assistant", content: "b" },
        { role: "system", content: "s" },
      ],
    };
    const s = new ChatSession(now);
    await s.open("c1");
    assert.deepEqual([s.domain, s.entries.map((e) => e.content)], ["estoque", ["a", "b"]]);
    await assert.rejects(s.open("missing"));
  });
});

describe("chat screen", () => {
  it("sends with Enter, breaks lines with Shift+Enter, stops with Escape", async () => {
    const n = fakeNative();
    setBridge(n.bridge);
    resetProviderConfig();
    updateSession({
      session: SIGNED_IN,
      domains: [
        { name: "estoque", label: "Estoque" },
        { name: "vendas", label: "Vendas" },
      ],
      domain: "vendas",
    });
    const root = document.createElement("div");
    document.body.appendChild(root);
    await act(async () => {
      render(<ChatScreen />, root);
    });
    await act(settle);
    const area = root.querySelector("textarea")!;
    const key = (k: string, shift = false) => {
      const ev = new window.KeyboardEvent("keydown", { key: k, shiftKey: shift, bubbles: true, cancelable: true });
      area.dispatchEvent(ev);
      return ev.defaultPrevented;
    };
    // An edit made elsewhere (the settings screen) reaches the chat.
    await act(() => setProviderForm({ ...providerForm(), model: "m2" }, false));
    await act(async () => {
      area.value = "linha 1";
      area.dispatchEvent(new window.Event("input", { bubbles: true }));
    });
    assert.equal(key("Enter", true), false);
    await act(async () => {
      key("Enter");
      await settle(); // the files are read before the turn starts
    });
    const send = n.calls.find((c) => c.cmd === "send_to_llm");
    assert.ok(send);
    assert.deepEqual(
      [send.args.userMessage, send.args.domain, send.args.providerConfig],
      ["linha 1", "vendas", { type: "ollama", model: "m2" }],
    );
    assert.ok(root.querySelector("button.stop"));
    await act(async () => {
      n.emit("chat:chunk", { request_id: n.requestId(), delta: "**parcial**" });
      await settle();
    });
    await act(async () => {
      key("Escape");
    });
    assert.equal(root.querySelector("button.stop"), null);
    const answer = root.querySelector<HTMLElement>(".msg.assistant")!;
    assert.equal(answer.dataset.state, "stopped");
    assert.equal(answer.querySelector("strong")!.textContent, "parcial");
    // Stopped: copied or asked again; the live region says it once.
    assert.ok(answer.querySelector(".msg-copy"));
    assert.equal(root.querySelector("#chat-announce")!.textContent, "Resposta interrompida.");
    await act(async () => {
      // A click focuses the button first, as in the window.
      const again = answer.querySelector<HTMLButtonElement>(".msg-retry")!;
      again.focus();
      again.click();
      await settle();
    });
    assert.equal(document.activeElement, area, "the focus is back in the question's field");
    assert.equal(n.calls.filter((c) => c.cmd === "send_to_llm").length, 2);
    assert.equal(root.querySelectorAll(".msg.assistant").length, 1);
    assert.equal(root.querySelector(".msg-retry"), null);
    await act(async () => {
      n.emit("chat:chunk", { request_id: n.requestId(), delta: "Tudo" });
      await settle();
    });
    // The reply's text replaces the streamed one when the turn ends.
    await act(async () => {
      n.reply().resolve({ text: "Tudo certo.", tool_calls_count: 0 });
      await settle();
    });
    await act(settle);
    const done = root.querySelector<HTMLElement>(".msg.assistant")!;
    assert.deepEqual([done.dataset.state, done.querySelector(".answer")!.textContent?.trim()], ["done", "Tudo certo."]);
    assert.equal(root.querySelector("#chat-announce")!.textContent, "Resposta do assistente: Tudo certo.");
    render(null, root);
    root.remove();
  });

  it("puts an action card's label in the question's field, with the focus", async () => {
    const n = fakeNative();
    setBridge(n.bridge);
    resetProviderConfig();
    updateSession({ session: SIGNED_IN, domains: [{ name: "vendas", label: "Vendas" }], domain: "vendas" });
    const root = await mount(<ChatScreen />);
    await type(root, "textarea", "O que falta fazer?");
    await act(async () => {
      root
        .querySelector("textarea")!
        .dispatchEvent(new window.KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
      await settle();
    });
    const card =
      '```kelo-block\n{"type":"action_card","title":"Pedidos parados","description":"3 pedidos sem nota.",' +
      '"action_label":"Emitir as notas","severity":"warn"}\n```';
    await act(async () => {
      n.reply().resolve({ text: card, tool_calls_count: 0 });
      await settle();
    });
    await act(settle);
    const button = root.querySelector<HTMLButtonElement>('[data-block="action_card"] button')!;
    button.focus();
    button.click();
    await act(settle);
    const area = root.querySelector("textarea")!;
    assert.equal(area.value, "Emitir as notas");
    assert.equal(document.activeElement, area);
    await type(root, "textarea", ""); // the question is kept for the next screen
    render(null, root);
    root.remove();
  });
});

describe("the question being typed", () => {
  it("stays while another screen is shown", async () => {
    const n = fakeNative();
    setBridge(n.bridge);
    resetProviderConfig();
    updateSession({ session: SIGNED_IN, domains: [], domain: "" });
    const first = await mount(<ChatScreen />);
    await type(first, "textarea", "Quanto vendemos em março?");
    render(null, first);
    first.remove();
    const back = await mount(<ChatScreen />);
    assert.equal(back.querySelector("textarea")!.value, "Quanto vendemos em março?");
    await type(back, "textarea", "");
    render(null, back);
    back.remove();
  });
});

describe("chat toolbar", () => {
  it("says in words why the model list failed, the native text under Detalhes, with the way to the settings", async () => {
    const n = fakeNative();
    const inner = n.bridge.invoke;
    n.bridge.invoke = (cmd, args) =>
      cmd === "list_provider_models" ? Promise.reject("API key nao configurada") : inner(cmd, args);
    setBridge(n.bridge);
    resetProviderConfig();
    updateSession({ session: SIGNED_IN, domains: [{ name: "vendas", label: "Vendas" }], domain: "vendas" });
    const root = await mount(<ChatScreen />);
    await act(settle);
    const note = root.querySelector(".chat-toolbar-notes [role=alert]")!;
    assert.equal(
      note.querySelector("p.error")!.textContent,
      "A lista de modelos não foi carregada. Falta a API key do provedor. Informe-a em Configurações para usar este provedor.",
    );
    assert.equal(note.querySelector("details summary")!.textContent, "Detalhes");
    assert.equal(note.querySelector("details pre")!.textContent, "API key nao configurada");
    await click(root, ".chat-toolbar-notes button.open-settings");
    assert.equal(currentRoute().screen, "settings");
    render(null, root);
    root.remove();
  });
});

it("asks for the model list again once the model server has answered, or on Tentar de novo", async () => {
  const n = fakeNative();
  const inner = n.bridge.invoke;
  let down = true;
  n.bridge.invoke = (cmd, args) =>
    cmd === "list_provider_models" && down
      ? Promise.reject("Ollama nao respondeu em http://localhost:11434")
      : inner(cmd, args);
  setBridge(n.bridge);
  resetProviderConfig();
  updateSession({ session: SIGNED_IN, domains: [{ name: "vendas", label: "Vendas" }], domain: "vendas" });
  const root = await mount(<ChatScreen />);
  await act(settle);
  const note = () => root.querySelector(".chat-toolbar-notes [role=alert]");
  assert.match(note()!.textContent!, /A lista de modelos não foi carregada/);
  await click(root, ".chat-toolbar-notes button.retry");
  await act(settle);
  assert.ok(note(), "still down: the note stays");
  down = false;
  const textarea = root.querySelector<HTMLTextAreaElement>(".composer textarea")!;
  await act(() => {
    textarea.value = "Olá";
    textarea.dispatchEvent(new window.Event("input", { bubbles: true }));
  });
  await click(root, ".composer button.send");
  await act(settle);
  await act(async () => {
    n.reply().resolve({ text: "Oi!", tool_calls_count: 0 });
    await settle();
  });
  await act(settle);
  assert.equal(note(), null, "the model server answered: the list was read again");
  render(null, root);
  root.remove();
});

describe("tool chip", () => {
  it("shows a preview in words on its line and a list of keys only when opened", () => {
    const cases: [string, string][] = [
      ["3 registros", "vendas_por_mes concluída 3 registros"],
      ["Array com 2 itens", "vendas_por_mes concluída Array com 2 itens"],
      ["{ meses }", "vendas_por_mes concluída"],
      ["{ a, b, c }", "vendas_por_mes concluída"],
      ["{  }", "vendas_por_mes concluída"],
    ];
    for (const [preview, line] of cases) {
      const root = document.createElement("div");
      const tool = { index: 1, name: "vendas_por_mes", inputPreview: '{"ano":2026}', done: true, ok: true, preview };
      render(<ToolPreview tool={tool} />, root);
      const parts = [...root.querySelector("summary")!.children].map((e) => e.textContent);
      assert.equal(parts.join(" "), line, preview);
      assert.ok(root.querySelector(".tool-body")!.textContent!.includes('{"ano":2026}'), preview);
      if (line.endsWith("concluída")) assert.ok(root.querySelector(".tool-body")!.textContent!.includes(preview));
      render(null, root);
    }
  });

  it("names the tool by the back end's title and by its name when there is none", async () => {
    const n = fakeNative();
    setBridge(n.bridge);
    const s = new ChatSession(now);
    await s.attach();
    const sending = s.send({ text: "Vendas?", domain: "vendas", provider: { type: "ollama" } });
    const id = n.requestId();
    const call = { request_id: id, input_preview: '{"meses":3}' };
    n.emit("chat:tool_call", { ...call, name: "vendas_por_mes", index: 1, title: "Vendas por mês" });
    n.emit("chat:tool_call", { ...call, name: "clientes_top", index: 2, title: "" });
    const names = s.entries[1].tools.map((tool) => {
      const root = document.createElement("div");
      render(<ToolPreview tool={tool} />, root);
      const shown = root.querySelector(".tool-name")!.textContent;
      render(null, root);
      return shown;
    });
    assert.deepEqual(names, ["Vendas por mês", "clientes_top"]);
    n.reply().resolve({ text: "Pronto.", tool_calls_count: 2 });
    await sending;
  });
});

// A long answer as a model writes it: numbered paragraphs of varied words
// with accents, a list and a block now and then, never one paragraph twice.
function longAnswer(chars: number): string {
  const words = ["receita", "filial", "ação", "conciliação", "estoque", "devolução", "período", "São Paulo"];
  const parts: string[] = [];
  let size = 0;
  for (let i = 0; size < chars; i++) {
    const w = (k: number) => words[(i * 7 + k * 3) % words.length];
    const part =
      i % 40 === 39
        ? '```kelo-block\n{"type":"kpi_card","title":"Indicador ' + i + '","value":"' + i + '"}\n```\n\n'
        : i % 9 === 8
          ? `- ${w(1)} ${i}\n- ${w(2)} de ${w(3)}\n\n`
          : `Parágrafo ${i}: a ${w(0)} da ${w(1)} cresceu ${i % 97},${i % 10}% com ${w(2)} e ${w(3)}.\n\n`;
    parts.push(part);
    size += part.length;
  }
  return parts.join("").slice(0, chars);
}

describe("a huge answer", () => {
  it("streams with a bounded drawing, shows more and copies all on request, and keeps it whole", async () => {
    const n = fakeNative();
    setBridge(n.bridge);
    resetProviderConfig();
    updateSession({ session: SIGNED_IN, domains: [{ name: "vendas", label: "Vendas" }], domain: "vendas" });
    const copied: string[] = [];
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: async (t: string) => void copied.push(t) },
    });
    const root = document.createElement("div");
    document.body.appendChild(root);
    await act(async () => {
      render(<ChatScreen />, root);
    });
    await act(settle);
    // A new conversation that follows this test's events: the window's one
    // listens to the first test's native side and may still wait for its turn.
    await act(async () => {
      await chatSession().open(null);
      await chatSession().attach();
    });
    const area = root.querySelector("textarea")!;
    await act(async () => {
      area.value = "Liste tudo";
      area.dispatchEvent(new window.Event("input", { bubbles: true }));
    });
    await act(async () => {
      area.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
      await settle();
    });
    const whole = longAnswer(3 * 1024 * 1024);
    const piece = 64 * 1024;
    const answer = () => [...root.querySelectorAll<HTMLElement>(".msg.assistant .answer")].pop()!;
    const drawn = () => answer().textContent!.length;
    // A long text is drawn a part a frame: the frames until it is all drawn
    // (at most 100).
    const drawnAll = async (what: string) => {
      let last = -1;
      for (let frames = 0; drawn() !== last; frames++) {
        assert.ok(frames < 100, `${what} still drawing after 100 frames`);
        last = drawn();
        await act(settle);
      }
    };
    let drawnFirst = 0;
    for (let at = 0; at < whole.length; at += piece) {
      await act(async () => {
        n.emit("chat:chunk", { request_id: n.requestId(), delta: whole.slice(at, at + piece) });
        await settle();
      });
      assert.ok(drawn() <= SHOWN_CHARS + 200, `drawn ${drawn()} characters after ${at + piece}`);
      if (at === 0) drawnFirst = drawn();
    }
    // The first piece, larger than a frame's part, was not drawn at once.
    assert.ok(
      drawnFirst > 0 && drawnFirst <= FRAME_CHARS + GROUP_CHARS,
      `${drawnFirst} characters drawn in the first piece's frame`,
    );
    await act(async () => {
      n.emit("chat:done", { request_id: n.requestId(), delta: whole });
      n.reply().resolve({ text: whole, tool_calls_count: 0 });
      await settle();
    });
    await drawnAll("the answer");
    const shownBefore = drawn();
    assert.ok(shownBefore > SHOWN_CHARS * 0.7 && shownBefore <= SHOWN_CHARS + 200, String(shownBefore));
    const note = answer().querySelector(".answer-more")!;
    assert.match(note.textContent!, /Resposta longa: mostrando [\d.]+ de 3\.145\.728 caracteres\./);
    // The text is cut before a paragraph, not inside a block's JSON.
    assert.doesNotMatch(answer().textContent!, /"type":"kpi_card"/);
    assert.ok(root.querySelector("#chat-announce")!.textContent!.length <= SHOWN_CHARS + 100);

    await act(async () => {
      note.querySelector<HTMLButtonElement>(".answer-more-show")!.click();
      await settle();
    });
    await drawnAll("the answer's next part");
    assert.ok(drawn() > shownBefore && drawn() <= SHOWN_CHARS + MORE_CHARS + 200, String(drawn()));
    await act(async () => {
      answer().querySelector<HTMLButtonElement>(".answer-more-copy")!.click();
      await settle();
    });
    assert.equal(copied.length, 1);
    assert.equal(copied[0], whole);
    // The stored conversation holds every character.
    const last = n.saved.at(-1)!;
    assert.equal(last.messages.at(-1)!.content, whole);
    render(null, root);
    root.remove();
  });
});

describe("conversations beside the chat", () => {
  it("filters by title, asks before deleting, and Escape puts the focus back in the list", async () => {
    const n = fakeNative();
    setBridge(n.bridge);
    resetProviderConfig();
    updateSession({ session: SIGNED_IN, domains: [], domain: "" });
    for (const [id, name] of [
      ["c1", "Faturamento de março"],
      ["c2", "Estoque baixo"],
      ["c3", "Previsão de FATURAMENTO"],
    ])
      n.stored[id] = { id, name, domain_context: "vendas", messages: [] };
    const root = await mount(<ChatScreen />);
    await act(settle);
    const names = () => [...root.querySelectorAll(".conv-name")].map((e) => e.textContent);
    assert.deepEqual(names(), ["Faturamento de março", "Estoque baixo", "Previsão de FATURAMENTO"]);
    await type(root, "#conv-filter", "faturamento");
    assert.deepEqual(names(), ["Faturamento de março", "Previsão de FATURAMENTO"]);
    await type(root, "#conv-filter", "previsao");
    assert.deepEqual(names(), ["Previsão de FATURAMENTO"]);
    await type(root, "#conv-filter", "");

    const row = "li.conv[data-id='c2']";
    const deleteButton = () =>
      [...root.querySelectorAll<HTMLButtonElement>(row + " .conv-actions button")].find(
        (b) => b.textContent === "Excluir",
      )!;
    await click(root, row + " .conv-actions button.danger:last-child");
    const confirm = root.querySelector<HTMLElement>(row + " .conv-confirm")!;
    assert.match(confirm.textContent!, /Excluir esta conversa para sempre\?/);
    assert.equal(document.activeElement?.textContent, "Excluir para sempre");
    await act(async () => {
      document.activeElement!.dispatchEvent(
        new window.KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }),
      );
    });
    await act(settle);
    assert.equal(root.querySelector(row + " .conv-confirm"), null);
    assert.equal(document.activeElement, deleteButton());
    assert.equal(n.calls.filter((c) => c.cmd === "delete_conversation").length, 0);
    render(null, root);
    root.remove();
  });
});

describe("attachments", () => {
  // A file that counts how often its bytes are read.
  class CountedFile extends File {
    reads = 0;
    override arrayBuffer(): Promise<ArrayBuffer> {
      this.reads++;
      return super.arrayBuffer();
    }
  }
  // reads: how often the bytes are read (null: not counted, a text is read as text).
  const cases: { provider: string; name: string; mime: string; data: string; reads: number | null }[] = [
    { provider: "claude_code", name: "d.pdf", mime: "application/pdf", data: "JVBERg==", reads: 1 },
    { provider: "claude_code", name: "i.png", mime: "image/png", data: "JVBERg==", reads: 1 },
    { provider: "ollama", name: "d.pdf", mime: "application/pdf", data: "", reads: 0 },
    { provider: "anthropic_api", name: "i.png", mime: "image/png", data: "", reads: 0 },
    { provider: "openai_api", name: "d.pdf", mime: "", data: "", reads: 0 },
    { provider: "codex", name: "i.png", mime: "image/png", data: "", reads: 0 },
    { provider: "ollama", name: "n.txt", mime: "text/plain", data: "%PDF", reads: null },
  ];
  for (const c of cases)
    it(`sends the bytes of ${c.name} to ${c.provider} only where they are used`, async () => {
      const file = new CountedFile(["%PDF"], c.name, { type: c.mime });
      const a = await readAttachment(file, c.provider);
      assert.deepEqual([a.name, a.size, a.data], [c.name, 4, c.data]);
      if (c.reads !== null) assert.equal(file.reads, c.reads);
    });
});

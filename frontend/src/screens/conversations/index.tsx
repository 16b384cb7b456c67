// The saved conversations, the chat's side list: active, archived and in
// the trash, filtered by title, with rename, archive, trash, restore and
// delete (asked first; Escape cancels). Opening one hands its id to the chat.
import { useEffect, useRef, useState } from "preact/hooks";
import { errorText, invoke } from "../../app/kelo";
import { navigate } from "../../app/router";
import type { ConversationSummary } from "../../app/native/commands";
import { useAction } from "../action";
import { useConfirm } from "../confirm";
import { useSession } from "../signin/session";
import { ErrorNote, Status } from "../Status";
import "../screens.css";
import { forget, listTrash, moveToTrash, restoreFromTrash } from "./trash";

type Tab = "active" | "archived" | "trash";

const T = {
  title: "Conversas",
  newChat: "Nova conversa",
  tabs: { active: "Ativas", archived: "Arquivadas", trash: "Lixeira" } as Record<Tab, string>,
  tabsLabel: "Quais conversas",
  loading: "Carregando as conversas…",
  empty: { active: "Nenhuma conversa ainda.", archived: "Nenhuma conversa arquivada.", trash: "A lixeira está vazia." },
  untitled: "Conversa sem título",
  messages: (n: number) => (n === 1 ? "1 mensagem" : `${n} mensagens`),
  open: (name: string) => `Abrir ${name}`,
  rename: "Renomear",
  newName: "Novo nome",
  saveName: "Salvar",
  cancel: "Cancelar",
  archive: "Arquivar",
  unarchive: "Desarquivar",
  trash: "Mover para a lixeira",
  restore: "Restaurar",
  delete: "Excluir",
  confirmDelete: "Excluir para sempre",
  working: "Aguarde…",
  filter: "Filtrar por título",
  noMatch: "Nenhuma conversa com esse título.",
  more: "Ações",
  confirmQuestion: "Excluir esta conversa para sempre?",
};

// Titles compared without case and accents.
function folded(text: string): string {
  return text
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLocaleLowerCase("pt-BR");
}

export function matchesTitle(name: string | null | undefined, filter: string): boolean {
  const f = folded(filter.trim());
  return f === "" || folded(name?.trim() ? name : T.untitled).includes(f);
}

type Item = Pick<ConversationSummary, "id" | "name" | "domain_context" | "updated_at" | "message_count">;

function when(ms: number): string {
  if (!ms) return "";
  try {
    return new Date(ms).toLocaleString("pt-BR", { dateStyle: "short", timeStyle: "short" });
  } catch {
    return new Date(ms).toISOString();
  }
}

function Row(props: { item: Item; tab: Tab; userKey: string; current: boolean; reload(): void }) {
  const { item, tab, userKey } = props;
  const [renaming, setRenaming] = useState(false);
  const [name, setName] = useState(item.name ?? "");
  const confirm = useConfirm();
  const confirming = confirm.asking;
  const action = useAction();
  const nameInput = useRef<HTMLInputElement>(null);
  // The actions' fold stays open from the question on, so that the focus
  // can go back to its button.
  const more = useRef<HTMLDetailsElement>(null);
  useEffect(() => {
    if (renaming) nameInput.current?.focus();
  }, [renaming]);
  const title = item.name?.trim() ? item.name : T.untitled;
  const act = (work: () => Promise<unknown>) =>
    void action.run(async () => {
      await work();
      props.reload();
    });
  const onRename = (e: Event) => {
    e.preventDefault();
    act(async () => {
      await invoke("set_conversation_name", { id: item.id, name: name.trim() === "" ? null : name });
      setRenaming(false);
    });
  };
  return (
    <li class="conv" data-id={item.id} aria-current={props.current ? "true" : undefined} onKeyDown={confirm.onKeyDown}>
      {renaming ? (
        <form class="conv-rename" onSubmit={onRename}>
          <input
            aria-label={T.newName}
            value={name}
            ref={nameInput}
            onInput={(e) => setName((e.target as HTMLInputElement).value)}
            onKeyDown={(e) => {
              if (e.key === "Escape") {
                e.preventDefault();
                setRenaming(false);
              }
            }}
          />
          <button type="submit" class="primary" disabled={action.busy}>
            {T.saveName}
          </button>
          <button type="button" onClick={() => setRenaming(false)}>
            {T.cancel}
          </button>
        </form>
      ) : (
        <button
          type="button"
          class="conv-open"
          aria-label={T.open(title!)}
          disabled={tab === "trash"}
          title={title!}
          onClick={() => navigate("chat", { conversationId: item.id })}
        >
          <span class="conv-name">{title}</span>
          <span class="conv-meta">
            {[item.domain_context, T.messages(item.message_count), when(item.updated_at)]
              .filter(Boolean)
              .map((part) => (
                <span>{part}</span>
              ))}
          </span>
        </button>
      )}
      <details class="conv-more" ref={more}>
        <summary aria-label={T.more + ": " + title}>{T.more}</summary>
        <div class="conv-actions">
          {tab !== "trash" && !renaming && (
            <button
              type="button"
              onClick={() => {
                setName(item.name ?? "");
                setRenaming(true);
              }}
            >
              {T.rename}
            </button>
          )}
          {tab === "active" && (
            <button type="button" onClick={() => act(() => invoke("archive_conversation", { id: item.id }))}>
              {T.archive}
            </button>
          )}
          {tab === "archived" && (
            <button type="button" onClick={() => act(() => invoke("unarchive_conversation", { id: item.id }))}>
              {T.unarchive}
            </button>
          )}
          {tab !== "trash" && (
            <button type="button" onClick={() => act(() => moveToTrash(userKey, item.id))}>
              {T.trash}
            </button>
          )}
          {tab === "trash" && (
            <button type="button" onClick={() => act(() => restoreFromTrash(userKey, item.id))}>
              {T.restore}
            </button>
          )}
          {confirming ? (
            <div class="conv-confirm" role="group" aria-label={T.confirmQuestion}>
              <span class="conv-question">{T.confirmQuestion}</span>
              <button
                type="button"
                class="danger"
                ref={confirm.confirmRef}
                onClick={() =>
                  act(async () => {
                    await invoke("delete_conversation", { id: item.id });
                    await forget(userKey, item.id);
                  })
                }
              >
                {T.confirmDelete}
              </button>
              <button type="button" onClick={confirm.cancel}>
                {T.cancel}
              </button>
            </div>
          ) : (
            <button
              type="button"
              class="danger"
              ref={confirm.askRef}
              onClick={() => {
                if (more.current) more.current.open = true;
                confirm.ask();
              }}
            >
              {T.delete}
            </button>
          )}
        </div>
      </details>
      <Status action={action} progress={T.working} />
    </li>
  );
}

// The side list of the chat: `current` is the conversation the chat shows,
// `refresh` changes when the chat saved one.
export function ConversationList(props: { current: string | null; refresh: number }) {
  const { session } = useSession();
  const [tab, setTab] = useState<Tab>("active");
  const [items, setItems] = useState<Item[] | null>(null);
  const [round, setRound] = useState(0);
  const [loadError, setLoadError] = useState("");
  const [filter, setFilter] = useState("");
  // The conversations file belongs to the current user; so does the trash.
  const userKey = session ? session.user_id || session.username : "";
  const signedIn = !!session;
  useEffect(() => {
    if (!signedIn) return;
    let live = true;
    setLoadError("");
    const load = async (): Promise<Item[]> =>
      tab === "trash"
        ? (await listTrash(userKey)).map((c) => ({ ...c, message_count: c.messages.length }))
        : await invoke("list_conversations", { archived: tab === "archived" });
    load().then(
      (list) => live && setItems(list),
      (e) => live && setLoadError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [signedIn, tab, round, userKey, props.refresh]);
  const tabs: Tab[] = ["active", "archived", "trash"];
  const shown = items ? items.filter((i) => matchesTitle(i.name, filter)) : null;
  return (
    <nav class="conv-side kscreen" aria-labelledby="conversations-title">
      <h2 id="conversations-title" class="conv-title">
        {T.title}
      </h2>
      <input
        id="conv-filter"
        type="search"
        class="conv-filter"
        placeholder={T.filter}
        aria-label={T.filter}
        value={filter}
        onInput={(e) => setFilter((e.target as HTMLInputElement).value)}
      />
      <div class="tabs" role="tablist" aria-label={T.tabsLabel}>
        {tabs.map((t) => (
          <button
            type="button"
            role="tab"
            id={"tab-" + t}
            aria-selected={tab === t}
            onClick={() => {
              setItems(null);
              setTab(t);
            }}
          >
            {T.tabs[t]}
          </button>
        ))}
      </div>
      {loadError ? (
        <ErrorNote text={loadError} retry={() => setRound((r) => r + 1)} />
      ) : (
        !items && (
          <p class="busy-line" role="status">
            <span class="spinner" aria-hidden="true" />
            {T.loading}
          </p>
        )
      )}
      {items && items.length === 0 && <p class="muted">{T.empty[tab]}</p>}
      {items && items.length > 0 && shown!.length === 0 && <p class="muted">{T.noMatch}</p>}
      {shown && shown.length > 0 && (
        <ul class="conv-list" role="tabpanel" aria-labelledby={"tab-" + tab}>
          {shown.map((item) => (
            <Row
              key={item.id + tab}
              item={item}
              tab={tab}
              userKey={userKey}
              current={item.id === props.current}
              reload={() => setRound((r) => r + 1)}
            />
          ))}
        </ul>
      )}
    </nav>
  );
}

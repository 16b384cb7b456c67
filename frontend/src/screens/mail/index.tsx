// The mail client: accounts and their folder trees with the unified inbox
// and the search on the left, the message list in the middle, the message
// selected on the right, and the message being written or an account's
// form over the list and the message, all over one store (store.ts).
import { useEffect, useMemo } from "preact/hooks";
import { useStoreFields } from "../../app/store";
import { FolderTree } from "./FolderTree";
import { escape, type Shortcut, shortcutOf } from "./keys";
import { ListPane } from "./ListPane";
import { MessagePane } from "./MessagePane";
import { Sheet } from "./Sheet";
import { createMailStore, type MailStore } from "./store";
import { mailTexts as T } from "./texts";
import { keptComposer } from "./writing";
import "./mail.css";

// A shortcut's step: a new message, a reply or a forward of the message
// read (not while a message is being written: its text would go), the
// search box.
function run(store: MailStore, cut: Exclude<Shortcut, "escape">): void {
  if (cut === "search") {
    store.showFolders(true);
    requestAnimationFrame(() => {
      const box = document.getElementById("mail-query") as HTMLInputElement | null;
      box?.focus();
      box?.select();
    });
    return;
  }
  const { sheet, pane, accounts } = store.state.get();
  if (sheet?.kind === "compose") return;
  if (cut === "new") {
    if ((accounts || []).length > 0) void store.compose("new", null);
  } else if (pane.kind === "view") void store.compose(cut, pane.message);
}

function typingIn(target: EventTarget | null): boolean {
  return (
    target instanceof HTMLElement && (target.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName))
  );
}

// The fields of the store this part shows.
const SHOWN = ["foldersShown"] as const;

export function MailScreen() {
  // The message being written when the screen was left opens again.
  const store = useMemo(() => createMailStore(keptComposer()), []);
  useEffect(() => store.start(), [store]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      const cut = shortcutOf(e, typingIn(e.target));
      if (cut === "escape") {
        if (escape()) e.preventDefault();
      } else if (cut) {
        e.preventDefault();
        run(store, cut);
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [store]);
  const { foldersShown } = useStoreFields(store.state, SHOWN);
  return (
    <section class={foldersShown ? "screen mail" : "screen mail folders-hidden"} aria-labelledby="mail-title">
      <h2 id="mail-title" class="visually-hidden">
        {T.title}
      </h2>
      <FolderTree store={store} />
      <ListPane store={store} />
      <MessagePane store={store} />
      <Sheet store={store} />
    </section>
  );
}

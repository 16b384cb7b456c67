// The mail client: accounts and their folder trees with the unified inbox
// and the search on the left, the message list in the middle, the opened
// message, the compose form or the account form on the right, over one
// store (store.ts).
import { useEffect, useMemo } from "preact/hooks";
import { FolderTree } from "./FolderTree";
import { ListPane } from "./ListPane";
import { MessagePane } from "./MessagePane";
import { createMailStore } from "./store";
import { mailTexts as T } from "./texts";
import "./mail.css";

export function MailScreen() {
  const store = useMemo(createMailStore, []);
  useEffect(() => store.start(), [store]);
  return (
    <section class="screen mail" aria-labelledby="mail-title">
      <h2 id="mail-title" class="visually-hidden">
        {T.title}
      </h2>
      <FolderTree store={store} />
      <ListPane store={store} />
      <MessagePane store={store} />
    </section>
  );
}

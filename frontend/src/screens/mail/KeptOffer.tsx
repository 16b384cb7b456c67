// A message found kept from before (its window closed, crashed or was
// killed while it was written), offered back above the list: "Continuar
// escrevendo" opens it as it was left, "Descartar" lets it go. Several
// are offered one after the other.
import { useStore } from "../../app/store";
import type { MailStore } from "./store";
import { mailTexts as T } from "./texts";
import { answerOffer, offeredMessages } from "./writing";

export function KeptOffer({ store }: { store: MailStore }) {
  const offered = useStore(offeredMessages);
  const first = offered[0];
  if (!first) return null;
  const w = first.writing.get();
  return (
    <div class="mail-kept" role="alert" id="mail-kept">
      <p>
        <strong>{T.keptQuestion}</strong>
        {w.subject || w.to ? <span class="muted mail-kept-what">{w.subject || w.to}</span> : null}
      </p>
      <div class="mail-kept-actions">
        <button type="button" id="mail-kept-open" class="primary" onClick={() => store.reopen(first)}>
          {T.keepWriting}
        </button>
        <button type="button" id="mail-kept-discard" onClick={() => answerOffer(first)}>
          {T.discard}
        </button>
      </div>
    </div>
  );
}

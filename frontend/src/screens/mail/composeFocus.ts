// Where the message form's writing starts (Compose.tsx), once, as the form
// is drawn: the field that had the focus when it was drawn last, else the
// top of the body in a reply, else To. Closed, the focus goes back where it
// was, when nothing else took it. The field that takes the focus is noted
// in the composer for a form drawn again.
import type { RefObject } from "preact";
import { useLayoutEffect } from "preact/hooks";
import type { Composer } from "./writing";

export function useWritingStart(form: RefObject<HTMLFormElement>, c: Composer): void {
  const replying = c.mode === "reply" || c.mode === "reply_all";
  useLayoutEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const el = form.current;
    const note = (e: FocusEvent) => {
      const id = (e.target as HTMLElement).id;
      if (id) c.writing.update({ focus: id });
    };
    el?.addEventListener("focusin", note);
    const back = () => {
      el?.removeEventListener("focusin", note);
      if (before && before.isConnected && (!document.activeElement || document.activeElement === document.body))
        before.focus();
    };
    if (!el) return back;
    const again = c.writing.get().focus ? el.querySelector<HTMLElement>("#" + c.writing.get().focus) : null;
    const text = el.querySelector<HTMLTextAreaElement>("#compose-body");
    // Tab into the body lands above the signature and the quote.
    if (text && !again) text.setSelectionRange(0, 0);
    if (again) again.focus();
    else if (replying && text) {
      text.focus();
      text.scrollTop = 0;
    } else el.querySelector<HTMLInputElement>("#compose-to")?.focus();
    return back;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

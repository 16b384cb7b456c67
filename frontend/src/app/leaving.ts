// What this window is writing outlives it: the message and the chat's
// question are kept as they are typed (keptWriting.ts), and what a window
// gone left is taken up again here. The window calls keloLeave() as it
// closes, once the page agreed: "keep" keeps the message for the next
// start (the close question's "Guardar e fechar", and every close of a
// window with nothing to ask), "discard" lets it go ("Fechar e
// descartar"); either way what is kept is written and free for the next
// window at once. It answers once the file is written.
import { takeKeptQuestion } from "../screens/chat/typedQuestion";
import { dropComposer, takeKeptMessages } from "../screens/mail/writing";
import { findKept, leaveWindow } from "./keptWriting";

declare global {
  interface Window {
    keloLeave?: (choice: "keep" | "discard") => Promise<boolean>;
  }
}

export function followKeptWriting(): () => void {
  const stop = findKept((record) => {
    takeKeptMessages(record);
    takeKeptQuestion(record);
  });
  window.keloLeave = async (choice) => {
    if (choice === "discard") dropComposer();
    await leaveWindow();
    return true;
  };
  return () => {
    stop();
    delete window.keloLeave;
  };
}

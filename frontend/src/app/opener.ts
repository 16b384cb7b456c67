// Links never navigate the window: web, mail and telephone addresses open in
// the system's handler through the opener plugin; every other link is
// dropped.
import { invoke } from "./kelo";

const EXTERNAL = /^(https?:|mailto:|tel:)/i;

export function isExternalUrl(url: string): boolean {
  return EXTERNAL.test(url.trim());
}

export async function openExternal(url: string): Promise<void> {
  if (!isExternalUrl(url)) return;
  await invoke("plugin:opener|open_url", { url: url.trim() });
}

// Installs the one click handler of the document (capture phase, so it runs
// before the page's own handlers could navigate).
export function interceptLinks(doc: Document): () => void {
  const onClick = (e: MouseEvent) => {
    // The window's own link handler (injected before the page) has already
    // opened a new-window link.
    if (e.defaultPrevented) return;
    const target = e.target as Element | null;
    const a = target && typeof target.closest === "function" ? target.closest("a[href]") : null;
    if (!a) return;
    const href = a.getAttribute("href") || "";
    if (href.startsWith("#")) return;
    e.preventDefault();
    e.stopPropagation();
    if (isExternalUrl(href)) openExternal(href).catch((err) => console.warn(err));
  };
  doc.addEventListener("click", onClick, true);
  return () => doc.removeEventListener("click", onClick, true);
}

// The one way HTML from outside (a model's answer, a tool result, the back
// end) reaches the page: through DOMPurify, with a profile that keeps text
// formatting, tables, code and links, and drops scripts, styles, forms,
// frames, event handlers and every link that is not a web, mail or phone
// address. Links left in place open outside the window (see app/opener).
import createDOMPurify, { type DOMPurify } from "dompurify";
import { isExternalUrl } from "../app/opener";

let purifier: DOMPurify | null = null;

function instance(): DOMPurify {
  if (purifier) return purifier;
  const p = createDOMPurify(window as unknown as Window & typeof globalThis);
  p.addHook("afterSanitizeAttributes", (node) => {
    if (node.nodeName === "A") {
      const href = node.getAttribute("href") || "";
      if (isExternalUrl(href)) {
        node.setAttribute("target", "_blank");
        node.setAttribute("rel", "noopener noreferrer");
      } else {
        node.removeAttribute("href");
      }
    }
    // Images only from the page's own kinds of source: nothing is fetched
    // from outside.
    if (node.nodeName === "IMG") {
      const src = node.getAttribute("src") || "";
      if (!/^data:image\//i.test(src)) node.removeAttribute("src");
    }
  });
  // Read once: a profile given with each call is read again every time,
  // which cost more than the sanitising of a streamed paragraph itself.
  p.setConfig(CONFIG);
  purifier = p;
  return p;
}

const CONFIG = {
  USE_PROFILES: { html: true },
  FORBID_TAGS: [
    "style",
    "form",
    "input",
    "button",
    "textarea",
    "select",
    "option",
    "iframe",
    "frame",
    "object",
    "embed",
    "link",
    "meta",
    "base",
    "svg",
    "math",
  ],
  FORBID_ATTR: ["style", "srcset", "action", "formaction", "xlink:href"],
  ALLOW_DATA_ATTR: false,
};

export function sanitizeHtml(html: string): string {
  return instance().sanitize(html) as unknown as string;
}

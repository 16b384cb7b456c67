// The document of a message's HTML body for its sandboxed frame. The body
// arrives sanitised; this adds the frame's own content policy and keeps the
// frame from navigating anywhere but through a click on a web, mail or
// telephone link (the native side sends those to the opener, only after a
// user's click):
//   - the policy allows inline styles and images as data: URLs, nothing
//     else: no scripts, frames, fonts or connections from anywhere. Remote
//     images the user allowed arrive already fetched by the native side
//     (under its own address rules) and inlined as data: URLs, so the web
//     view itself never loads a remote address, allowed or not;
//   - meta refreshes, base elements and any other policy in the body are
//     dropped, every link's target is removed and links that are not
//     external lose their address.
// The frame element itself carries sandbox="" with neither allow-scripts
// nor allow-same-origin (FRAME_SANDBOX).
import { isExternalUrl } from "../../app/opener";

export const FRAME_SANDBOX = "";

export function framePolicy(): string {
  return [
    "default-src 'none'",
    "img-src data:",
    "style-src 'unsafe-inline'",
    "font-src data:",
    "form-action 'none'",
    "base-uri 'none'",
  ].join("; ");
}

// Mail laid out for a fixed width (a 640 px newsletter) is fitted to the
// frame: a table of a fixed width (in its attribute or its style) sizes to
// its content instead, no wider than the frame (the engine never narrows a
// table below a fixed width of its own); images, blocks and cells never
// wider than the frame; long words and addresses broken.
const BASE_STYLE =
  "html{color-scheme:light}body{margin:0;padding:12px;font:15px/1.5 system-ui,sans-serif;" +
  "color:#14302f;background:#fff;overflow-wrap:anywhere}img{max-width:100%!important;height:auto}" +
  'table[width]:not([width$="%"]),table[style*="width"]:not([style*="%"]){width:auto!important}' +
  "table,div,section,center,p,blockquote{max-width:100%!important;box-sizing:border-box}" +
  "td,th{overflow-wrap:anywhere}pre{white-space:pre-wrap}";

export function buildMessageDocument(html: string): string {
  const doc = new DOMParser().parseFromString(html, "text/html");
  for (const el of Array.from(doc.querySelectorAll("meta[http-equiv], base, script, iframe, frame, object, embed")))
    el.remove();
  for (const a of Array.from(doc.querySelectorAll("a, area"))) {
    a.removeAttribute("target");
    const href = a.getAttribute("href");
    if (href !== null && !isExternalUrl(href)) a.removeAttribute("href");
  }
  for (const f of Array.from(doc.querySelectorAll("form"))) f.removeAttribute("action");
  const head = doc.head;
  const style = doc.createElement("style");
  style.textContent = BASE_STYLE;
  head.insertBefore(style, head.firstChild);
  const policy = doc.createElement("meta");
  policy.setAttribute("http-equiv", "Content-Security-Policy");
  policy.setAttribute("content", framePolicy());
  head.insertBefore(policy, head.firstChild);
  const charset = doc.createElement("meta");
  charset.setAttribute("charset", "utf-8");
  head.insertBefore(charset, head.firstChild);
  return "<!doctype html>" + doc.documentElement.outerHTML;
}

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

const BASE_STYLE =
  "html{color-scheme:light}body{margin:0;padding:12px;font:15px/1.5 system-ui,sans-serif;" +
  "color:#14302f;background:#fff;word-wrap:break-word}img{max-width:100%;height:auto}" +
  "pre{white-space:pre-wrap}";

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

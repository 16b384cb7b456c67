// A DOM for the tests (jsdom), installed as the globals that the page's code
// and DOMPurify use. Import it before the code under test.
import { JSDOM } from "jsdom";
import { webcrypto } from "node:crypto";

const dom = new JSDOM("<!doctype html><html><body></body></html>", { url: "kelo://app/index.html" });
const g = globalThis as Record<string, unknown>;
for (const name of [
  "window",
  "document",
  "navigator",
  "Node",
  "Element",
  "HTMLElement",
  "DocumentFragment",
  "Event",
  "KeyboardEvent",
  "MouseEvent",
  "CustomEvent",
  "MutationObserver",
  "getComputedStyle",
]) {
  if (!(name in g) || name === "navigator") {
    try {
      g[name] = (dom.window as unknown as Record<string, unknown>)[name];
    } catch {
      // Some Node versions define navigator as a read-only getter.
    }
  }
}
// Node 18 has no global Web Crypto.
if (!g.crypto) g.crypto = webcrypto;
g.requestAnimationFrame = (cb: (t: number) => void) => setTimeout(() => cb(Date.now()), 0);
g.cancelAnimationFrame = (id: ReturnType<typeof setTimeout>) => clearTimeout(id);

export const testWindow = dom.window;

// Lets queued promise callbacks and zero-delay timers run.
export function settle(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

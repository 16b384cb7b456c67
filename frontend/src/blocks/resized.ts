// Calls `changed` when the element's size differs from its size when the
// watch began (and from then on, from its size at the last call). A
// ResizeObserver also reports the size an element has when it is first
// observed; that report is not a change, and a chart drawn at that size is
// not drawn again. Returns the function that stops the watch.
export function whenResized(el: HTMLElement, changed: () => void): () => void {
  if (typeof ResizeObserver !== "function") return () => {};
  const size = () => `${el.clientWidth}x${el.clientHeight}`;
  let last = size();
  const observer = new ResizeObserver(() => {
    const now = size();
    if (now === last) return;
    last = now;
    changed();
  });
  observer.observe(el);
  return () => observer.disconnect();
}

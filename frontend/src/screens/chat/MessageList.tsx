// The scrolled list of messages. It keeps the newest text in view unless the
// user scrolled up: when the messages or the list change size, it scrolls to
// the end after the engine has laid the page out for the frame, so a streamed
// frame's render does not force a layout of its own.
//
// The scroll event of the list's own move arrives a frame later, measured
// against that frame's content: when a block grew the answer in between, the
// list is no longer at its end without the user having moved it. Only a move
// above the place the list itself scrolled to lets the newest text go.
import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";

export function MessageList({ children }: { children: ComponentChildren }) {
  const list = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const pinned = useRef(true);
  const placed = useRef(0);
  useEffect(() => {
    const el = list.current;
    if (!el || !content.current || typeof ResizeObserver !== "function") return;
    const follow = new ResizeObserver(() => {
      if (!pinned.current) return;
      el.scrollTop = el.scrollHeight;
      placed.current = el.scrollTop;
    });
    follow.observe(el);
    follow.observe(content.current);
    return () => follow.disconnect();
  }, []);
  return (
    <div
      class="messages"
      ref={list}
      onScroll={(e) => {
        const el = e.currentTarget as HTMLDivElement;
        const atEnd = el.scrollHeight - el.scrollTop - el.clientHeight < 40;
        pinned.current = atEnd || (pinned.current && el.scrollTop >= placed.current);
      }}
    >
      <div class="messages-content" ref={content}>
        {children}
      </div>
    </div>
  );
}

// The message list: a virtual list of fixed-height rows (only the rows in
// view, and a few around them, are in the DOM), which asks its rows for the
// pages it scrolls to. Keys: up/down move the selection, Home and End
// select the first and the last row, Enter opens, Delete deletes.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { MailSummary } from "../../app/native/commands";
import { formatAddress, formatListDate } from "./format";
import { Icon } from "./icons";
import { markPage, type MessageRows } from "./rows";
import { mailTexts as T } from "./texts";
import { rowWindow } from "./virtual";

export const ROW_HEIGHT = 56;
const OVERSCAN = 8;

// Text in each of the rows' fonts, laid out out of sight while the list is
// empty: the web view makes a font the first time a text needs it, which
// takes tens of milliseconds for the five a row uses, so the first rows of
// a session come sooner when their fonts were made while their answer was
// on its way.
function FontSample() {
  const text = "Relatório de operações às 10:45";
  return (
    <div class="mail-font-sample" aria-hidden="true">
      <span>{text}</span>
      <span class="mail-font-bold">{text}</span>
      <span class="mail-font-date">{text}</span>
      <span class="mail-font-subject">{text}</span>
      <span class="mail-font-subject mail-font-bold">{text}</span>
    </div>
  );
}

interface Props {
  rows: MessageRows;
  selected: number;
  onSelect: (index: number) => void;
  onOpen: (m: MailSummary, index: number) => void;
  onDelete: (m: MailSummary, index: number) => void;
  // The folder a row comes from, shown on the row (search results).
  folderOf?: (m: MailSummary) => string;
}

export function MessageList({ rows, selected, onSelect, onOpen, onDelete, folderOf }: Props) {
  const box = useRef<HTMLDivElement>(null);
  const [version, setVersion] = useState(0);
  // Subscribed as the rows are rendered, not after the next frame: an
  // answer that comes in between would go unseen.
  useLayoutEffect(() => rows.subscribe(() => setVersion((v) => v + 1)), [rows]);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(600);
  const count = rows.count();
  const w = rowWindow(scrollTop, viewport, ROW_HEIGHT, count, OVERSCAN);

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setViewport(el.clientHeight || 600);
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // The pages the window shows are asked as soon as it is rendered, not
  // after the frame that paints their placeholders.
  useLayoutEffect(() => {
    rows.ensure(w.start, w.end, selected);
  }, [rows, version, w.start, w.end, selected]);

  // The pages that came with this render: laid out now, on screen at the
  // next frame.
  useLayoutEffect(() => {
    if (rows.fresh.length === 0) return;
    const shown = rows.fresh.splice(0);
    if (box.current) void box.current.offsetHeight;
    shown.forEach((offset) => markPage(offset, "laid-out"));
    requestAnimationFrame(() => shown.forEach((offset) => markPage(offset, "shown")));
  }, [rows, version]);

  // Keeps the selected row in view.
  useEffect(() => {
    const el = box.current;
    if (!el || selected < 0) return;
    const top = selected * ROW_HEIGHT;
    if (top < el.scrollTop) el.scrollTop = top;
    else if (top + ROW_HEIGHT > el.scrollTop + el.clientHeight) el.scrollTop = top + ROW_HEIGHT - el.clientHeight;
  }, [selected]);

  // The pages a scroll reaches are asked in its event, before the rows
  // are drawn: their answers are on their way while the rows that wait
  // for them are rendered and laid out.
  const onScroll = (top: number) => {
    const reached = rowWindow(top, viewport, ROW_HEIGHT, count, OVERSCAN);
    rows.ensure(reached.start, reached.end, selected);
    setScrollTop(top);
  };

  const onKey = (e: KeyboardEvent) => {
    if (count === 0) return;
    const at = (i: number) => rows.rows[i];
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const next = Math.max(0, Math.min(count - 1, (selected < 0 ? -1 : selected) + (e.key === "ArrowDown" ? 1 : -1)));
      onSelect(next);
    } else if (e.key === "Home" || e.key === "End") {
      e.preventDefault();
      onSelect(e.key === "Home" ? 0 : count - 1);
    } else if (e.key === "Enter" && selected >= 0 && at(selected)) {
      e.preventDefault();
      onOpen(at(selected)!, selected);
    } else if (e.key === "Delete" && selected >= 0 && at(selected)) {
      e.preventDefault();
      onDelete(at(selected)!, selected);
    }
  };

  // A row's element is keyed by its slot in the window, not by its index:
  // a scroll hands the elements of the rows that left to the rows that
  // came, which change only their texts and attributes, instead of making
  // a new tree for every row shown (the old ones live on until the
  // collector runs).
  const slots = Math.max(1, w.end - w.start);
  const items = [];
  for (let i = w.start; i < w.end; i++) {
    const m = rows.rows[i];
    items.push(
      <div
        key={i % slots}
        role="option"
        id={`mail-row-${i}`}
        class="mail-row"
        data-index={i}
        data-seen={m ? String(m.seen) : undefined}
        aria-selected={i === selected}
        style={{ top: `${i * ROW_HEIGHT}px`, height: `${ROW_HEIGHT}px` }}
        onClick={() => (m ? onOpen(m, i) : onSelect(i))}
      >
        {m ? (
          <>
            <span class="mail-row-from" title={formatAddress(m.from)}>
              {m.from.name || m.from.email}
            </span>
            <span class="mail-row-date">{formatListDate(m.date)}</span>
            <span class="mail-row-subject" title={m.subject || T.noSubject}>
              {m.flagged ? (
                <span class="mail-flag" role="img" aria-label={T.flagged}>
                  <Icon name="flag" />
                </span>
              ) : null}
              {m.has_attachments ? (
                <span class="mail-clip" role="img" aria-label={T.hasAttachments}>
                  <Icon name="attachment" />
                </span>
              ) : null}
              {folderOf ? <span class="mail-row-folder">{folderOf(m)}</span> : null}
              {m.subject || T.noSubject}
            </span>
          </>
        ) : (
          // The row's own parts, waiting: its answer changes their texts
          // rather than the row's elements.
          <>
            <span class="mail-row-from" />
            <span class="mail-row-date" />
            <span class="mail-row-wait muted">{T.loading}</span>
          </>
        )}
      </div>,
    );
  }

  return (
    <div
      ref={box}
      class="mail-list"
      role="listbox"
      tabIndex={0}
      aria-label={T.messages}
      aria-activedescendant={
        selected >= 0 && selected >= w.start && selected < w.end ? `mail-row-${selected}` : undefined
      }
      data-count={count}
      onScroll={(e) => onScroll((e.currentTarget as HTMLDivElement).scrollTop)}
      onKeyDown={onKey}
    >
      <div class="mail-list-space" style={{ height: `${count * ROW_HEIGHT}px` }}>
        {items}
      </div>
      {count === 0 ? <FontSample /> : null}
    </div>
  );
}

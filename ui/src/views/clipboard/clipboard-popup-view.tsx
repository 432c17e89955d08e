// The clipboard popup: a keyboard-driven list of the clipboard history at the cursor. Picking a row
// puts that entry back on the system clipboard and hides the popup; the native side owns the window.
import { useEffect, useRef, useState } from "preact/hooks";
import { dragWindowOnPointerDown, errorText, invokeCommand, listenEvent, thumbUrl, type Unlisten } from "../../client";
import {
  keptSelection,
  movedSelection,
  popupKeyAction,
  QUICK_KEY_MODIFIER,
  QUICK_KEY_ROWS,
  type ClipboardEntryRow,
  type PopupKeyAction,
} from "./clipboard-keys";
import { pinOrAsk, SensitivePinConfirm } from "./sensitive-pin";
import "./clipboard-windows-view.css";

interface QueueStatus {
  totalItems: number;
  paused: boolean;
  queueMode: boolean;
  queueLength: number;
}

interface VaultStatus {
  activeMappingCount: number;
}

const FILTERS = [
  ["all", "全部"],
  ["pinned", "★ 收藏"],
  ["text", "文本"],
  ["image", "图片"],
  ["link", "链接"],
  ["color", "色值"],
  ["code", "代码"],
] as const;
type Filter = (typeof FILTERS)[number][0];

const KIND_PILLS: Record<ClipboardEntryRow["kind"], string> = { text: "文", image: "图", link: "链", color: "色", code: "码" };
const NOTICE_MS = 1500;
const QUERY_DELAY_MS = 90;

const closePopup = () => invokeCommand("close_clipboard_popup", {}).catch(() => undefined);

export function ClipboardPopupView() {
  const [rows, setRows] = useState<ClipboardEntryRow[]>([]);
  const [status, setStatus] = useState<QueueStatus>({ totalItems: 0, paused: false, queueMode: false, queueLength: 0 });
  const [vaultCount, setVaultCount] = useState(0);
  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState<Filter>("all");
  const [selected, setSelectedState] = useState(0);
  const [notice, setNotice] = useState("");
  const [askPin, setAskPin] = useState<ClipboardEntryRow | null>(null);
  const search = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  // The latest values, for the event and key handlers set up once.
  const live = useRef({ rows, selected, query, filter, askPin });
  live.current = { rows, selected, query, filter, askPin };
  // Kept in step at once: two keys may arrive before the next render.
  const setSelected = (index: number) => {
    live.current.selected = index;
    setSelectedState(index);
  };
  const sequence = useRef(0);
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const show = (text: string) => {
    setNotice(text);
    if (noticeTimer.current) clearTimeout(noticeTimer.current);
    noticeTimer.current = setTimeout(() => setNotice(""), NOTICE_MS);
  };

  const load = (keep: boolean) => {
    const mine = ++sequence.current;
    const { query: q, filter: f, rows: before, selected: index } = live.current;
    const previousId = before[index]?.id ?? null;
    const kind = f === "all" || f === "pinned" ? null : f;
    void Promise.all([
      invokeCommand<ClipboardEntryRow[]>("list_clipboard_entries", { query: q, kind, pinnedOnly: f === "pinned", sourceApp: null }),
      invokeCommand<QueueStatus>("get_clipboard_status", {}),
      invokeCommand<VaultStatus>("get_privacy_vault_status", {}),
    ]).then(
      ([next, nextStatus, vault]) => {
        if (mine !== sequence.current) return;
        live.current.rows = next;
        setRows(next);
        setStatus(nextStatus);
        setVaultCount(vault.activeMappingCount);
        setSelected(keep ? keptSelection(previousId, live.current.selected, next) : 0);
      },
      () => undefined,
    );
  };

  const focusSearch = () => {
    search.current?.focus();
    search.current?.select();
  };

  useEffect(() => {
    load(false);
    focusSearch();
    let alive = true;
    const stops: Unlisten[] = [];
    const listen = <T,>(event: string, handler: (payload: T) => void) =>
      listenEvent<T>(event, handler).then((stop) => (alive ? stops.push(stop) : stop()), () => undefined);
    void listen("clipboard-updated", () => load(true));
    void listen("clipboard-popup-opened", () => {
      setSelected(0);
      load(false);
      focusSearch();
    });
    void listen<VaultStatus>("privacy-vault-updated", (vault) => setVaultCount(vault?.activeMappingCount ?? 0));
    return () => {
      alive = false;
      stops.forEach((stop) => stop());
      if (noticeTimer.current) clearTimeout(noticeTimer.current);
    };
  }, []);

  // A change of query or filter starts again from the first row.
  const firstRender = useRef(true);
  useEffect(() => {
    if (firstRender.current) return void (firstRender.current = false);
    setSelected(0);
    if (query === "") return load(false);
    const timer = setTimeout(() => load(false), QUERY_DELAY_MS);
    return () => clearTimeout(timer);
  }, [query, filter]);

  useEffect(() => {
    list.current?.querySelector(".cb-row.is-selected")?.scrollIntoView?.({ block: "nearest" });
  }, [selected, rows]);

  // The web view repeats a mouse move when the list changes under a still pointer; only a real
  // move selects the row beneath it, so a key's selection is not taken back.
  const lastPointer = useRef<string | null>(null);
  const pointerMoved = (e: MouseEvent) => {
    const at = `${e.screenX},${e.screenY}`;
    const moved = lastPointer.current !== null && lastPointer.current !== at;
    lastPointer.current = at;
    return moved;
  };

  const act = async (work: () => Promise<string | void>, failure: (e: unknown) => string = errorText) => {
    try {
      const said = await work();
      if (said) show(said);
    } catch (e) {
      show(failure(e));
    }
  };

  const copy = (row: ClipboardEntryRow | undefined, plainText: boolean) => {
    if (!row) return;
    void act(
      async () => {
        await invokeCommand("copy_clipboard_entry", { entryId: row.id, plainText });
        await closePopup();
      },
      (e) => `复制失败：${errorText(e)}`,
    );
  };

  const mergeLinesAndCopy = (row: ClipboardEntryRow) =>
    act(async () => {
      await invokeCommand("transform_and_copy_clipboard_entry", { entryId: row.id, transform: "pdf_merge_lines" });
      await closePopup();
    });

  const pinNow = (row: ClipboardEntryRow) => act(async () => void (await invokeCommand("pin_clipboard_entry", { entryId: row.id })));
  const pin = (row: ClipboardEntryRow | undefined) => row && pinOrAsk(row, setAskPin, (r) => void pinNow(r));
  const dock = (row: ClipboardEntryRow | undefined) =>
    row &&
    act(
      async () => {
        await invokeCommand("add_item_to_split_dock", { sourceKind: "clipboard", sourceId: row.id, text: null });
        return "已加入侧边分屏停靠栏";
      },
      (e) => errorText(e),
    );
  const compare = (row: ClipboardEntryRow) =>
    act(
      async () => {
        await invokeCommand("open_split_compare", {
          leftSourceKind: "clipboard", leftSourceId: row.id, rightSourceKind: null, rightSourceId: null, mode: "curtain",
        });
        await closePopup();
      },
      (e) => errorText(e),
    );
  const star = (row: ClipboardEntryRow | undefined) =>
    row && act(async () => void (await invokeCommand("toggle_clipboard_entry_pinned", { entryId: row.id }), load(true)));
  const remove = (row: ClipboardEntryRow) =>
    act(async () => void (await invokeCommand("delete_clipboard_entry", { entryId: row.id }), load(true)));
  const enqueue = (row: ClipboardEntryRow) =>
    act(async () => {
      const next = await invokeCommand<QueueStatus>("enqueue_clipboard_entries", { entryIds: [row.id] });
      setStatus(next);
      return `已加入粘贴队列（当前 ${next.queueLength} 条）`;
    });
  const toTeleprompter = (row: ClipboardEntryRow) =>
    act(async () => void (await invokeCommand("open_teleprompter_with_text", { text: row.textContent })));

  const runKey = (action: PopupKeyAction) => {
    const { rows: shown, selected: index } = live.current;
    switch (action.kind) {
      case "close": return void closePopup();
      case "move": return setSelected(movedSelection(index, action.delta, shown.length));
      case "copy": return copy(action.row === "selected" ? shown[index] : shown[action.row], action.plain);
      case "pin": return pin(shown[index]);
      case "dock": return void dock(shown[index]);
      case "star": return void star(shown[index]);
    }
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const asking = live.current.askPin;
      if (asking) {
        if (e.key === "Escape") setAskPin(null);
        else if (e.key === "Enter") (setAskPin(null), void pinNow(asking));
        else return;
        return e.preventDefault();
      }
      const action = popupKeyAction(e, document.activeElement === search.current);
      if (!action) return;
      if (action.kind === "copy" && typeof action.row === "number" && action.row >= QUICK_KEY_ROWS) return;
      e.preventDefault();
      runKey(action);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const vault = (restore: boolean) =>
    act(async () => {
      const args = { text: null, copyToClipboard: true };
      if (restore) {
        const r = await invokeCommand<{ restoredCount: number; status: VaultStatus }>("restore_text_with_vault", args);
        setVaultCount(r.status.activeMappingCount);
        return r.restoredCount > 0 ? `已本地还原 ${r.restoredCount} 处并写入剪贴板` : "未匹配到待还原占位符";
      }
      const r = await invokeCommand<{ replacementCount: number; status: VaultStatus }>("anonymize_text_with_vault", args);
      setVaultCount(r.status.activeMappingCount);
      return r.replacementCount > 0 ? `已离线脱敏 ${r.replacementCount} 处并写入剪贴板` : "当前剪贴板未命中敏感词";
    });
  const setFlag = (command: string, args: Record<string, boolean>) =>
    act(async () => void setStatus(await invokeCommand<QueueStatus>(command, args)));
  const dequeue = () =>
    act(async () => {
      await invokeCommand("pop_paste_stack_next", {});
      await closePopup();
    });
  const manage = () =>
    act(async () => {
      await closePopup();
      await invokeCommand("show_main_window", {});
    });

  return (
    <div class="cb-popup">
      <header class="cb-header" onPointerDown={dragWindowOnPointerDown}>
        <span class="cb-title">
          剪贴板历史 <span class="cb-count">{status.totalItems}</span>
        </span>
        <span class="cb-header-actions">
          <button type="button" onClick={() => vault(false)}>🛡 脱敏</button>
          {vaultCount > 0 && <button type="button" onClick={() => vault(true)}>↺ 还原({vaultCount})</button>}
          <button type="button" class={status.queueMode ? "is-on" : ""} onClick={() => setFlag("set_clipboard_queue_mode", { enabled: !status.queueMode })}>
            {status.queueMode ? `队列中(${status.queueLength})` : `队列(${status.queueLength})`}
          </button>
          {status.queueLength > 0 && <button type="button" onClick={dequeue}>⇥ 出队</button>}
          <button type="button" onClick={() => setFlag("set_clipboard_paused", { paused: !status.paused })}>
            {status.paused ? "▶ 恢复" : "⏸ 暂停"}
          </button>
          <button type="button" onClick={manage}>管理</button>
          <button type="button" class="cb-close" title="关闭" onClick={() => void closePopup()}>✕</button>
        </span>
      </header>
      <div class="cb-search">
        <input
          ref={search}
          type="text"
          value={query}
          placeholder="搜剪贴板（支持拼音首字母 sfz / 图片内 OCR 文字 / 来源应用）…"
          onInput={(e) => setQuery((e.target as HTMLInputElement).value)}
        />
        <div class="cb-chips">
          {FILTERS.map(([value, label]) => (
            <button type="button" class={`cb-chip ${filter === value ? "is-active" : ""}`} onClick={() => setFilter(value)}>
              {label}
            </button>
          ))}
        </div>
      </div>
      <div class="cb-list" ref={list}>
        {rows.length === 0 ? (
          <div class="cb-empty">{query ? "未找到匹配记录" : "剪贴板历史为空，复制任意内容即自动收录"}</div>
        ) : (
          rows.map((row, i) => (
            <PopupRow
              row={row}
              index={i}
              selected={i === selected}
              onHover={(e) => pointerMoved(e) && setSelected(i)}
              onPick={(e) => (e.altKey && row.kind !== "image" ? void mergeLinesAndCopy(row) : copy(row, e.shiftKey))}
              actions={{ enqueue, toTeleprompter, dock, compare, pin, star, remove }}
            />
          ))
        )}
      </div>
      <footer class="cb-footer">
        <span>↑↓ 选择</span>
        <span>Enter 复制</span>
        <span>{QUICK_KEY_MODIFIER}1-9 直选</span>
        <span>Shift 纯文本</span>
        <span>Alt 去断行</span>
        <span>Ctrl+Alt+V 出队</span>
      </footer>
      {notice && <div class="cb-notice" role="status">{notice}</div>}
      {askPin && (
        <SensitivePinConfirm onCancel={() => setAskPin(null)} onConfirm={() => (setAskPin(null), void pinNow(askPin))} />
      )}
    </div>
  );
}

type RowAction = (row: ClipboardEntryRow) => unknown;

interface PopupRowProps {
  row: ClipboardEntryRow;
  index: number;
  selected: boolean;
  onHover: (e: MouseEvent) => void;
  onPick: (e: MouseEvent) => void;
  actions: Record<"enqueue" | "toTeleprompter" | "dock" | "compare" | "pin" | "star" | "remove", RowAction>;
}

function PopupRow({ row, index, selected, onHover, onPick, actions }: PopupRowProps) {
  const button = (title: string, glyph: string, action: RowAction) => (
    <button type="button" title={title} onClick={(e) => (e.stopPropagation(), action(row))}>
      {glyph}
    </button>
  );
  return (
    <div class={`cb-row ${selected ? "is-selected" : ""}`} data-entry-id={row.id} onMouseMove={onHover} onClick={onPick}>
      <span class={`cb-pill is-${row.kind}`}>{KIND_PILLS[row.kind] ?? "文"}</span>
      {index < QUICK_KEY_ROWS && <span class="cb-quick">{`${QUICK_KEY_MODIFIER}${index + 1}`}</span>}
      <span class="cb-content">
        <RowContent row={row} />
        <span class="cb-tags">
          {row.sourceApp && <span class="cb-tag">{row.sourceApp}</span>}
          {row.isSensitive && <span class="cb-tag is-sensitive">{`🔒 ${row.sensitiveLabel || "敏感"}`}</span>}
          {row.note && <span class="cb-tag is-note">{row.note}</span>}
        </span>
      </span>
      <span class="cb-row-actions">
        {button("加入粘贴队列", "⇣", actions.enqueue)}
        {row.kind !== "image" && button("送入提词器", "🎬", actions.toTeleprompter)}
        {button("加入侧边分屏停靠栏", "◫", actions.dock)}
        {row.kind === "image" && button("卷帘对比", "⇔", actions.compare)}
        {button("贴图", "📌", actions.pin)}
        {button(row.pinned ? "取消收藏 (S)" : "收藏置顶 (S)", row.pinned ? "★" : "☆", actions.star)}
        {button("删除", "🗑", actions.remove)}
      </span>
    </div>
  );
}

function RowContent({ row }: { row: ClipboardEntryRow }) {
  if (row.kind === "image")
    return (
      <span class="cb-image">
        <img src={thumbUrl(row.frameId || row.id)} alt="" loading="lazy" />
        <span>{`${row.imageWidth}×${row.imageHeight}`}</span>
        {row.ocrText && <span class="cb-ocr">文 OCR 已索引</span>}
      </span>
    );
  if (row.kind === "color")
    return (
      <span class="cb-text">
        <span class="cb-swatch" style={{ background: row.colorHex ?? row.textContent }} />
        {row.textContent}
      </span>
    );
  return <span class="cb-text">{row.previewText}</span>;
}

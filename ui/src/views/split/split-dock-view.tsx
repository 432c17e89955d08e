// The side dock: a full-height column of reference cards on a screen edge, or, folded, a thin
// strip. It keeps no state of its own beyond what it shows; every action is a native command.
import { useEffect, useRef, useState } from "preact/hooks";
import {
  askSavePath,
  copyTextToClipboard,
  errorText,
  frameUrl,
  imageSaveName,
  invokeCommand,
  isInInteractiveElement,
  listenEvent,
  type DisplayInfo,
  type Unlisten,
} from "../../client";
import { listDisplays } from "../../client/commands/shell";
import { clampDockWidth, defaultDockState, isObject, stepDockZoom, WIDTH_PRESETS, type DockItem, type DockState } from "./split-types";
import "./split-view.css";

const STATUS_MS = 2600;
// X11 lets a program leave a window out of its own grabs only: other programs still see the dock.
export const CAPTURE_CHIP_HINT = "开启后珂梵自己的录屏与截图中不出现，其他录屏软件仍可录到";
export const CAPTURE_HIDDEN_STATUS = "已设为录屏隐形（珂梵录屏与截图不含本栏）";
const NOTE_PLACEHOLDER = "输入接口字段、代码片段或演讲提纲，回车加入侧边参考栏…";

type Busy = { current: boolean };

export function SplitDockView() {
  const [dock, setDock] = useState<DockState>(defaultDockState);
  const [displays, setDisplays] = useState<DisplayInfo[]>([]);
  const [focused, setFocused] = useState<string | null>(null);
  const [zoom, setZoom] = useState(1);
  const [noteOpen, setNoteOpen] = useState(false);
  const [note, setNote] = useState("");
  const [widthOpen, setWidthOpen] = useState(false);
  const [slider, setSlider] = useState(380);
  const [status, setStatus] = useState("");
  const [busy, setBusy] = useState(false);
  const busyRef: Busy = useRef(false);
  const timer = useRef<number | undefined>(undefined);
  const live = useRef({ focused, noteOpen, widthOpen });
  live.current = { focused, noteOpen, widthOpen };

  const show = (text: string) => {
    setStatus(text);
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => setStatus(""), STATUS_MS);
  };

  const take = (next: unknown) => {
    if (!isObject(next)) return;
    const state = next as unknown as DockState;
    setDock(state);
    setSlider(state.widthLogical);
    setFocused((f) => (f !== null && !state.items.some((i) => i.id === f) ? null : f));
  };

  // Runs a command that answers the dock's state; the success text (when any) or its error shows.
  const run = async (name: string, args: Record<string, unknown>, success?: string, failure?: (e: string) => string) => {
    try {
      const next = await invokeCommand<unknown>(name, args);
      take(next);
      if (success) show(success);
      return true;
    } catch (e) {
      show(failure ? failure(errorText(e)) : errorText(e));
      return false;
    }
  };

  const adding = async (args: Record<string, unknown>, success: string) => {
    if (busyRef.current) return false;
    busyRef.current = true;
    setBusy(true);
    try {
      return await run("add_item_to_split_dock", args, success);
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const addClipboard = () => adding({ sourceKind: "clipboard", sourceId: null, text: null }, "已加入系统剪贴板内容");

  useEffect(() => {
    let alive = true;
    let stop: Unlisten | null = null;
    (async () => {
      try {
        take(await invokeCommand<unknown>("get_split_dock_state", {}));
      } catch (e) {
        show(`加载失败：${errorText(e)}`);
      }
      const listed = await listDisplays().catch(() => [] as DisplayInfo[]);
      if (alive) setDisplays(Array.isArray(listed) ? listed : []);
      const s = await listenEvent<unknown>("split-dock-updated", take).catch(() => null);
      if (!alive) s?.();
      else stop = s;
    })();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        if (live.current.focused !== null) {
          setFocused(null);
          setZoom(1);
        } else if (live.current.noteOpen) setNoteOpen(false);
        else if (live.current.widthOpen) setWidthOpen(false);
        return;
      }
      const target = event.target as HTMLElement | null;
      const inField = target !== null && ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName);
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "v" && !inField) {
        event.preventDefault();
        void addClipboard();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => {
      alive = false;
      stop?.();
      window.removeEventListener("keydown", onKey);
      window.clearTimeout(timer.current);
    };
  }, []);

  const layout = (args: Record<string, unknown>, success: string) =>
    run("update_split_dock_layout", { edge: null, widthLogical: null, reserveWorkArea: null, excludeFromCapture: null, displayId: null, ...args }, success);

  const setWidth = (value: number) => {
    const width = clampDockWidth(value);
    setSlider(width);
    void layout({ widthLogical: width }, `分屏宽度 ${width}px`);
  };

  const imageCards = dock.items.filter((i) => i.kind === "image");
  const compare = (left: DockItem | undefined, right: DockItem | undefined) =>
    invokeCommand("open_split_compare", {
      leftSourceKind: left ? "dock" : null,
      leftSourceId: left?.id ?? null,
      rightSourceKind: right ? "dock" : null,
      rightSourceId: right?.id ?? null,
      mode: "curtain",
    }).catch((e) => show(errorText(e)));

  const copyCard = (item: DockItem) =>
    invokeCommand("copy_split_dock_item", { itemId: item.id }).then(
      () => show("已复制参考图到剪贴板"),
      (e) => show(`复制失败：${errorText(e)}`),
    );

  const saveCard = async (item: DockItem) => {
    try {
      const settings = await invokeCommand<{ exportFormat?: string; filenameTemplate?: string; autoSaveToDownloadDir?: boolean }>("get_app_settings", {});
      const { baseName, extension, filterName } = imageSaveName(settings.filenameTemplate, "splitdock", settings.exportFormat);
      const chosen = await askSavePath(Boolean(settings.autoSaveToDownloadDir), baseName, extension, filterName);
      if (chosen === null) return;
      const saved = await invokeCommand<string>("save_split_dock_item", { itemId: item.id, targetPath: chosen ?? null });
      if (typeof saved === "string" && saved !== "") show("参考图已保存");
    } catch (e) {
      show(`保存失败：${errorText(e)}`);
    }
  };

  const popCard = (item: DockItem) =>
    invokeCommand("pop_dock_item_to_pin", { itemId: item.id }).then(
      () => show("已弹出为桌面自由贴图"),
      (e) => show(errorText(e)),
    );

  const addNote = async () => {
    const text = note.trim();
    if (text === "") return;
    if (await adding({ sourceKind: "text", sourceId: null, text }, "已添加参考文字便签")) {
      setNote("");
      setNoteOpen(false);
    }
  };

  if (dock.collapsed) {
    return (
      <div class={`sd-strip sd-edge-${dock.edge}`}>
        <button class="sd-strip-open" title="展开侧边分屏停靠栏 (Ctrl+Shift+D)" onClick={() => run("set_split_dock_collapsed", { collapsed: false })}>
          <span class="sd-mark">珂</span>
          <span>{dock.edge === "right" ? "◀" : "▶"}</span>
          <span class="sd-strip-count">{dock.items.length}</span>
        </button>
        <button class="sd-strip-close" title="关闭侧边分屏停靠栏" onClick={() => run("close_split_dock", {})}>✕</button>
      </div>
    );
  }

  const focusedItem = dock.items.find((i) => i.id === focused);
  return (
    <div class={`sd-panel sd-edge-${dock.edge}`}>
      <header class="sd-header">
        <div class="sd-row">
          <span class="sd-mark">珂</span>
          <span class="sd-title">分屏参考栏</span>
          <span class={`sd-pill${dock.workAreaReservedActive ? " is-on" : ""}`} title="开启专属防遮挡后，系统最大化窗口会自动让出侧边区域">
            {dock.workAreaReservedActive ? "专属区生效" : "悬浮贴边"}
          </span>
          <span class="sd-spacer" />
          <button
            title={dock.edge === "right" ? "切换至屏幕左侧分屏" : "切换至屏幕右侧分屏"}
            onClick={() =>
              layout({ edge: dock.edge === "right" ? "left" : "right" }, dock.edge === "right" ? "已切换至屏幕左侧分屏" : "已切换至屏幕右侧分屏")
            }
          >
            ⇄
          </button>
          <button title="点击展开分屏宽度调节滑块 (240–760px)" onClick={() => setWidthOpen((o) => !o)}>{dock.widthLogical}</button>
          <button title="贴边折叠（临时恢复 100% 桌面宽度）" onClick={() => run("set_split_dock_collapsed", { collapsed: true })}>
            {dock.edge === "right" ? "⇥" : "⇤"}
          </button>
          <button title="关闭停靠栏并恢复桌面全宽" onClick={() => run("close_split_dock", {})}>✕</button>
        </div>
        <div class="sd-row sd-chips">
          <button
            class={`sd-chip${dock.reserveWorkArea ? " is-on" : ""}`}
            title="为单显示器划出防遮挡专属分屏区，最大化窗口不再覆盖参考图"
            onClick={() =>
              layout({ reserveWorkArea: !dock.reserveWorkArea }, dock.reserveWorkArea ? "已切为轻量悬浮贴边模式" : "已开启专属防遮挡分屏（最大化窗口不遮挡）")
            }
          >
            防遮挡分屏
          </button>
          <button
            class="sd-chip"
            title="将上一个活动应用窗口一键并排铺满剩余主屏"
            onClick={() =>
              invokeCommand<boolean>("fit_active_window_beside_dock", {}).then(
                (fitted) => show(fitted ? "已将主工作窗口并排铺满剩余区域" : "请先点击目标软件窗口（如浏览器/IDE）再一键并排"),
                (e) => show(errorText(e)),
              )
            }
          >
            并排主窗
          </button>
          <button
            class={`sd-chip${dock.excludeFromCapture ? " is-on" : ""}`}
            title={CAPTURE_CHIP_HINT}
            onClick={() =>
              layout({ excludeFromCapture: !dock.excludeFromCapture }, dock.excludeFromCapture ? "已允许录屏采集停靠栏" : CAPTURE_HIDDEN_STATUS)
            }
          >
            {dock.excludeFromCapture ? "录屏隐形" : "录屏可见"}
          </button>
          {displays.length > 1 && (
            <select
              class="sd-display"
              value={String(dock.displayId)}
              onChange={(e) => {
                const id = Number((e.target as HTMLSelectElement).value);
                if (Number.isFinite(id) && id >= 0) void layout({ displayId: id }, "已将侧边分屏栏切换至目标显示器");
              }}
            >
              {displays.map((d, n) => (
                <option key={d.displayId} value={String(d.displayId)}>
                  {`屏${n + 1}${d.isDefault ? "·主" : ""} (${d.widthPx}×${d.heightPx})`}
                </option>
              ))}
            </select>
          )}
        </div>
        {widthOpen && (
          <div class="sd-row sd-width">
            {WIDTH_PRESETS.map((w) => (
              <button key={w} class={w === dock.widthLogical ? "is-on" : ""} aria-label={`设置分屏宽度为 ${w} 像素`} onClick={() => setWidth(w)}>
                {w}
              </button>
            ))}
            <span class="sd-width-value">{slider}px</span>
            <input
              type="range"
              min={240}
              max={760}
              step={10}
              value={slider}
              onInput={(e) => setSlider(Number((e.target as HTMLInputElement).value))}
              onChange={(e) => setWidth(Number((e.target as HTMLInputElement).value))}
            />
          </div>
        )}
        <div class="sd-row sd-actions">
          <button
            disabled={busy}
            onClick={() =>
              invokeCommand("start_capture", { mode: "standard", displayId: null }).then(
                () => show("框选截图后点击工具栏「入分屏栏」即可常驻"),
                (e) => show(errorText(e)),
              )
            }
          >
            + 截图
          </button>
          <button disabled={busy} onClick={() => void addClipboard()}>+ 剪贴板</button>
          <button disabled={busy} class={noteOpen ? "is-on" : ""} onClick={() => setNoteOpen((o) => !o)}>+ 便签</button>
          <button disabled={busy} onClick={() => adding({ sourceKind: "all_pins", sourceId: null, text: null }, "已将桌面悬浮贴图收拢至侧边分屏栏")}>
            收拢贴图
          </button>
          <button onClick={() => compare(imageCards[0], imageCards[1])}>对比</button>
        </div>
        {noteOpen && (
          <div class="sd-note">
            <textarea
              rows={3}
              placeholder={NOTE_PLACEHOLDER}
              value={note}
              onInput={(e) => setNote((e.target as HTMLTextAreaElement).value)}
              onKeyDown={(e) => {
                // Enter adds, as the placeholder says; Shift+Enter breaks the line.
                if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
                  e.preventDefault();
                  void addNote();
                }
              }}
            />
            <div class="sd-row">
              <span class="sd-spacer" />
              <button onClick={() => setNoteOpen(false)}>取消</button>
              <button class="is-primary" disabled={busy || note.trim() === ""} onClick={() => void addNote()}>放入分屏栏</button>
            </div>
          </div>
        )}
        {status !== "" && <div class="sd-status" role="status">{status}</div>}
      </header>
      <main class="sd-body">
        {focusedItem ? (
          <Magnifier
            item={focusedItem}
            zoom={zoom}
            setZoom={setZoom}
            close={() => {
              setFocused(null);
              setZoom(1);
            }}
            copy={() => copyCard(focusedItem)}
            save={() => saveCard(focusedItem)}
          />
        ) : dock.items.length === 0 ? (
          <div class="sd-empty">
            <h3>单显示器专属侧边分屏区已就绪</h3>
            <p>在这里常驻接口文档截图、设计稿、报错日志或 SQL 片段，左侧最大化编写代码或浏览网页互不遮挡。</p>
            <p>• 截图工具栏点<b>「入分屏栏」</b>或右键任意贴图<b>「移入侧边分屏停靠栏」</b></p>
            <p>
              • 在本栏内直接按 <kbd>Ctrl+V</kbd> 秒贴剪贴板图/文 · <kbd>Ctrl+Shift+D</kbd> 一键折叠/展开
            </p>
          </div>
        ) : (
          <>
            <div class="sd-count">
              <span>共 {dock.items.length} 张参考卡 · 点击图片可滚轮精查</span>
              <button class="sd-link" onClick={() => run("clear_split_dock_items", {}, "已清空停靠栏参考卡").then(() => setFocused(null))}>清空</button>
            </div>
            {dock.items.map((item, index) => (
              <Card
                key={item.id}
                item={item}
                first={index === 0}
                last={index === dock.items.length - 1}
                open={() => {
                  setFocused(item.id);
                  setZoom(1);
                }}
                copyText={() => copyTextToClipboard(item.textContent).then(() => show("已复制便签文字"), (e) => show(errorText(e)))}
                copy={() => copyCard(item)}
                save={() => saveCard(item)}
                ocr={() => invokeCommand("run_ocr_on_frame", { frameId: item.frameId }).catch((e) => show(errorText(e)))}
                compare={() => compare(item, dock.items.find((o) => o.id !== item.id && o.kind === "image"))}
                pop={() => popCard(item)}
                move={(direction) => run("reorder_split_dock_item", { itemId: item.id, direction })}
                remove={() => run("remove_split_dock_item", { itemId: item.id })}
              />
            ))}
          </>
        )}
      </main>
    </div>
  );
}

interface CardProps {
  item: DockItem;
  first: boolean;
  last: boolean;
  open: () => void;
  copyText: () => void;
  copy: () => void;
  save: () => void;
  ocr: () => void;
  compare: () => void;
  pop: () => void;
  move: (direction: number) => void;
  remove: () => void;
}

function Card(p: CardProps) {
  const textCard = p.item.kind === "text" && p.item.textContent !== "";
  return (
    <article class="sd-card">
      <div class="sd-card-head">
        <span class="sd-card-title" title={p.item.title}>{p.item.title}</span>
        <span class="sd-card-size">{`${p.item.width}×${p.item.height}`}</span>
      </div>
      {textCard ? (
        <pre class="sd-card-text selectable">{p.item.textContent}</pre>
      ) : (
        <button class="sd-card-image" title="点击进入放大精查模式" onClick={p.open}>
          <img src={frameUrl(p.item.frameId)} alt={p.item.title} draggable={false} />
        </button>
      )}
      <div class="sd-card-actions">
        {textCard ? (
          <button onClick={p.copyText}>复制文字</button>
        ) : (
          <>
            <button title="复制高清原图到剪贴板" onClick={p.copy}>复制</button>
            <button title="保存参考图到本地文件" onClick={p.save}>保存</button>
            <button onClick={p.ocr}>OCR</button>
            <button onClick={p.compare}>对比</button>
          </>
        )}
        <button title="弹出为桌面自由悬浮贴图" onClick={p.pop}>弹出贴图</button>
        <span class="sd-spacer" />
        {!p.first && <button onClick={() => p.move(-1)}>↑</button>}
        {!p.last && <button onClick={() => p.move(1)}>↓</button>}
        <button onClick={p.remove}>✕</button>
      </div>
    </article>
  );
}

interface MagnifierProps {
  item: DockItem;
  zoom: number;
  setZoom: (z: number | ((z: number) => number)) => void;
  close: () => void;
  copy: () => void;
  save: () => void;
}

function Magnifier(p: MagnifierProps) {
  return (
    <section class="sd-magnifier">
      <div class="sd-row sd-magnifier-bar">
        <button onClick={p.close}>← 返回列表</button>
        <span class="sd-card-title" title={p.item.title}>{p.item.title}</span>
        <span class="sd-spacer" />
        <span class="sd-zoom">{Math.round(p.zoom * 100)}%</span>
        <button onClick={p.copy}>复制</button>
        <button onClick={p.save}>保存</button>
        <button onClick={() => p.setZoom(1)}>1:1</button>
      </div>
      <div
        class="sd-stage"
        onWheel={(e) => {
          e.preventDefault();
          p.setZoom((z) => stepDockZoom(z, e.deltaY < 0));
        }}
        onDblClick={(e) => {
          if (!isInInteractiveElement(e.target)) p.setZoom(1);
        }}
      >
        <img src={frameUrl(p.item.frameId)} alt={p.item.title} style={{ width: `${p.zoom * 100}%` }} draggable={false} />
      </div>
    </section>
  );
}

// The two-image compare: image A (the base) and image B under a sliding curtain, side by side, as
// an onion skin or as a pixel-difference map; zoom and pan move both together. The images come
// from the native compare session; the display settings live only here.
import { useEffect, useRef, useState } from "preact/hooks";
import {
  askSavePath,
  currentWindow,
  errorText,
  formatFileName,
  frameUrl,
  invokeCommand,
  listenEvent,
  pickImageFile,
  type Unlisten,
} from "../../client";
import { copyRenderedPng, saveRenderedPng, storeRenderedPngFrame } from "../../client/commands/ocr-workbench";
import {
  clampCompareZoom,
  clampCurtain,
  diffCanvasSize,
  curtainClips,
  cutMiddle,
  diffPixels,
  firstDifference,
  isObject,
  paintCurtain,
  type CompareMode,
  type CompareSession,
  type CompareSlot,
} from "./split-types";
import "./split-view.css";

const STATUS_MS = 2800;
const MODES: Array<[CompareMode, string]> = [
  ["curtain", "滑动卷帘"],
  ["side_by_side", "同步分屏"],
  ["onion", "叠影洋葱皮"],
  ["diff", "像素差异高亮"],
];
type Side = "left" | "right";
const SIDE_NAME: Record<Side, string> = { left: "图 A", right: "图 B" };

interface PickPin {
  pinId: string;
  frameId: string;
  originalWidth: number;
  originalHeight: number;
}
interface PickHistory {
  id: string;
  frameId?: string;
  title: string;
  kind: string;
}

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.crossOrigin = "anonymous";
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("image"));
    img.src = url;
  });
}

let measurer: CanvasRenderingContext2D | null | undefined;
function textWidth(text: string, font: string): number {
  if (measurer === undefined) measurer = document.createElement("canvas").getContext("2d");
  if (!measurer) return text.length * 14;
  measurer.font = font;
  return measurer.measureText(text).width;
}

// A slot's file name, cut in the middle to the room it gets, so that two long names that share
// their start stay told apart; the whole name on hover.
function SlotLabel({ name, hover, other }: { name: string; hover?: string; other?: string }) {
  const box = useRef<HTMLSpanElement>(null);
  const [shown, setShown] = useState(name);
  const [basis, setBasis] = useState<number | undefined>(undefined);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const font = () => getComputedStyle(el).font;
    // The full name's width is the label's width (and so the slot's): what it shows then never
    // changes its room.
    setBasis(Math.ceil(textWidth(name, font())) + 1);
    const differsAt = firstDifference(name, other);
    const cut = () => {
      const room = el.clientWidth;
      if (room <= 0) return;
      const f = font();
      setShown(cutMiddle(name, (t) => textWidth(t, f), room - 1, differsAt));
    };
    cut();
    const watch = typeof ResizeObserver === "function" ? new ResizeObserver(cut) : null;
    watch?.observe(el);
    return () => watch?.disconnect();
  }, [name, other]);
  return (
    <span ref={box} class="sc-slot-label" title={hover} style={basis === undefined ? undefined : { width: `${basis}px` }}>
      {shown}
    </span>
  );
}

export function SplitCompareView() {
  const [session, setSession] = useState<CompareSession>({ defaultMode: "curtain", updatedAt: 0 });
  const [mode, setMode] = useState<CompareMode>("curtain");
  const [curtain, setCurtain] = useState(50);
  const [curtainLR, setCurtainLR] = useState(true);
  const [sideLR, setSideLR] = useState(true);
  const [opacity, setOpacity] = useState(0.5);
  const [tolerance, setTolerance] = useState(12);
  const [ratio, setRatio] = useState(0);
  const [zoom, setZoom] = useState(1);
  const [pan, setPan] = useState({ x: 0, y: 0 });
  const [offset, setOffset] = useState({ x: 0, y: 0 });
  const [stretch, setStretch] = useState(false);
  const [images, setImages] = useState<{ a: HTMLImageElement | null; b: HTMLImageElement | null }>({ a: null, b: null });
  const [picker, setPicker] = useState<Side | null>(null);
  const [pins, setPins] = useState<PickPin[]>([]);
  const [history, setHistory] = useState<PickHistory[]>([]);
  const [onTop, setOnTop] = useState(false);
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState("");
  const stage = useRef<HTMLDivElement>(null);
  const stack = useRef<HTMLDivElement>(null);
  const diffCanvas = useRef<HTMLCanvasElement>(null);
  const timer = useRef<number | undefined>(undefined);
  const byHand = useRef(false);
  const pending = useRef<{ side: Side; newest: string | null } | null>(null);
  const pendingTimer = useRef<number | undefined>(undefined);
  const drag = useRef<{ kind: "pan" | "curtain"; x: number; y: number; px: number; py: number } | null>(null);
  const live = useRef({ picker, session, mode, curtainLR });
  live.current = { picker, session, mode, curtainLR };

  const show = (text: string) => {
    setStatus(text);
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => setStatus(""), STATUS_MS);
  };

  const A = session.left, B = session.right;
  const contentW = stretch && A ? Math.max(1, A.width) : Math.max(1, A?.width ?? 0, B?.width ?? 0);
  const contentH = stretch && A ? Math.max(1, A.height) : Math.max(1, A?.height ?? 0, B?.height ?? 0);
  const bW = stretch && A ? A.width : B?.width ?? 0;
  const bH = stretch && A ? A.height : B?.height ?? 0;
  const mismatch = A !== undefined && B !== undefined && (A.width !== B.width || A.height !== B.height);

  const fit = () => {
    byHand.current = false;
    const el = stage.current;
    if (!el || contentW <= 1 || contentH <= 1) {
      setZoom(1);
      setPan({ x: 0, y: 0 });
      return;
    }
    let w = el.clientWidth, h = el.clientHeight;
    if (live.current.mode === "side_by_side") {
      if (sideLR) w = w / 2 - 20;
      else h = h / 2 - 20;
    }
    const z = contentW <= 0 || contentH <= 0 || w <= 36 || h <= 36 ? 1 : Math.min(1, (w - 36) / contentW, (h - 36) / contentH);
    setZoom(clampCompareZoom(z));
    setPan({ x: 0, y: 0 });
  };

  const take = (next: unknown, fromEvent: boolean) => {
    if (!isObject(next)) return;
    const s = next as unknown as CompareSession;
    setSession(s);
    if (fromEvent) {
      setMode(s.defaultMode);
      setImages({ a: null, b: null });
    }
  };

  const reloadLists = async () => {
    const p = await invokeCommand<PickPin[]>("list_pins", {}).catch(() => null);
    if (Array.isArray(p)) setPins(p);
    const h = await invokeCommand<PickHistory[]>("list_history", {}).catch(() => null);
    if (Array.isArray(h)) setHistory(h.filter((i) => i.kind !== "recording").slice(0, 16));
  };

  // Loads both images for reading their pixels.
  useEffect(() => {
    let alive = true;
    const aUrl = A ? frameUrl(A.frameId) : "", bUrl = B ? frameUrl(B.frameId) : "";
    Promise.all([aUrl ? loadImage(aUrl).catch(() => null) : null, bUrl ? loadImage(bUrl).catch(() => null) : null]).then(([a, b]) => {
      if (!alive) return;
      setImages({ a, b });
      requestAnimationFrame(() => {
        if (!byHand.current) fit();
      });
    });
    return () => {
      alive = false;
    };
  }, [A?.frameId, B?.frameId]);

  useEffect(() => {
    let alive = true;
    const stops: Unlisten[] = [];
    (async () => {
      try {
        take(await invokeCommand<unknown>("get_split_compare_session", {}), true);
      } catch (e) {
        show(`加载对比会话失败：${errorText(e)}`);
      }
      await reloadLists();
      const handlers: Array<[string, (p: unknown) => void]> = [
        ["split-compare-updated", (p) => take(p, true)],
        ["pins-updated", () => void reloadLists()],
        ["split-dock-updated", () => void reloadLists()],
        ["history-updated", () => void onHistory()],
      ];
      for (const [name, fn] of handlers) {
        const stop = await listenEvent<unknown>(name, fn).catch(() => null);
        if (stop) (alive ? stops.push(stop) : stop());
      }
    })();
    const onFocus = () => {
      if (!pending.current) return;
      window.clearTimeout(pendingTimer.current);
      pendingTimer.current = window.setTimeout(() => (pending.current = null), 450);
    };
    const onResize = () => {
      if (!byHand.current) fit();
    };
    window.addEventListener("focus", onFocus);
    window.addEventListener("resize", onResize);
    return () => {
      alive = false;
      stops.forEach((s) => s());
      window.removeEventListener("focus", onFocus);
      window.removeEventListener("resize", onResize);
      window.clearTimeout(timer.current);
      window.clearTimeout(pendingTimer.current);
    };
  }, []);

  const setSlot = async (side: Side, sourceKind: string, sourceId: string | null, success: string) => {
    try {
      take(await invokeCommand<unknown>("set_split_compare_slot", { slot: side, sourceKind, sourceId }), false);
      setPicker(null);
      show(success);
      return true;
    } catch (e) {
      show(errorText(e));
      return false;
    }
  };

  const onHistory = async () => {
    await reloadLists();
    const wait = pending.current;
    if (!wait) return;
    const listed = await invokeCommand<PickHistory[]>("list_history", {}).catch(() => [] as PickHistory[]);
    const newest = listed.find((i) => i.kind !== "recording")?.id ?? null;
    if (newest === null || newest === wait.newest) return;
    pending.current = null;
    try {
      take(await invokeCommand<unknown>("set_split_compare_slot", { slot: wait.side, sourceKind: "history", sourceId: newest }), false);
      setPicker(null);
      show(`新截图已自动载入${SIDE_NAME[wait.side]}`);
    } catch (e) {
      show(`自动载入新截图失败：${errorText(e)}`);
    }
  };

  const freshCapture = async (side: Side) => {
    await reloadLists();
    const listed = await invokeCommand<PickHistory[]>("list_history", {}).catch(() => [] as PickHistory[]);
    pending.current = { side, newest: listed.find((i) => i.kind !== "recording")?.id ?? null };
    setPicker(null);
    show(`请框选并保存/复制新截图，将自动载入${SIDE_NAME[side]}`);
    invokeCommand("start_capture", { mode: "standard", displayId: null }).catch((e) => {
      pending.current = null;
      show(`启动截图失败：${errorText(e)}`);
    });
  };

  const recaptureB = async () => {
    try {
      // The command hides this window with the program's own and grabs once the screen no longer
      // shows it.
      await invokeCommand("repeat_last_capture", { autoCopy: true });
      take(await invokeCommand<unknown>("set_split_compare_slot", { slot: "right", sourceKind: "clipboard", sourceId: null }), false);
      show("已按上次同选区重截并自动载入图 B");
    } catch (e) {
      show(`重截同选区失败：${errorText(e)}`);
    } finally {
      await currentWindow.show().catch(() => undefined);
      await currentWindow.setFocus().catch(() => undefined);
    }
  };

  const fromFile = async (side: Side) => {
    const path = await pickImageFile("选择照片或图片文件").catch(() => null);
    if (path) void setSlot(side, "file", path, `已载入本地图片至${SIDE_NAME[side]}`);
  };

  const swap = async () => {
    try {
      take(await invokeCommand<unknown>("swap_split_compare_slots", {}), false);
      setOffset({ x: 0, y: 0 });
      show("已互换图 A 与图 B");
    } catch (e) {
      show(errorText(e));
    }
  };

  // The difference map, once both images are loaded.
  useEffect(() => {
    if (mode !== "diff" || !images.a || !images.b || !A) return;
    const a = images.a, b = images.b;
    const refW = stretch ? a.naturalWidth : Math.max(a.naturalWidth, b.naturalWidth);
    const refH = stretch ? a.naturalHeight : Math.max(a.naturalHeight, b.naturalHeight);
    const { width, height, scale } = diffCanvasSize(refW, refH);
    const draw = (img: HTMLImageElement, x: number, y: number, w: number, h: number) => {
      const c = document.createElement("canvas");
      c.width = width;
      c.height = height;
      const g = c.getContext("2d", { willReadFrequently: true });
      if (!g) return null;
      g.drawImage(img, Math.round(x * scale), Math.round(y * scale), Math.round(w * scale), Math.round(h * scale));
      return g.getImageData(0, 0, width, height).data;
    };
    try {
      const da = draw(a, 0, 0, a.naturalWidth, a.naturalHeight);
      const db = draw(b, offset.x, offset.y, stretch ? a.naturalWidth : b.naturalWidth, stretch ? a.naturalHeight : b.naturalHeight);
      const out = diffCanvas.current;
      if (!da || !db || !out) return setRatio(0);
      const result = diffPixels(da, db, width * height, tolerance);
      out.width = width;
      out.height = height;
      out.getContext("2d")?.putImageData(new ImageData(result.pixels, width, height), 0, 0);
      setRatio(result.ratio);
    } catch {
      setRatio(0);
    }
  }, [mode, tolerance, offset.x, offset.y, stretch, images.a, images.b]);

  const compose = async (): Promise<Uint8Array | null> => {
    const a = images.a, b = images.b;
    if (!a || !b || !A || !B) {
      show("请先确保图 A 与图 B 均已加载");
      return null;
    }
    const aw = a.naturalWidth, ah = a.naturalHeight;
    const bw = stretch ? aw : b.naturalWidth, bh = stretch ? ah : b.naturalHeight;
    const c = document.createElement("canvas");
    const caption = (g: CanvasRenderingContext2D, text: string, colour: string, x: number, y: number) => {
      g.font = "bold 14px sans-serif";
      g.fillStyle = colour;
      g.fillText(text, x, y);
    };
    if (mode === "diff" && diffCanvas.current && diffCanvas.current.width > 0) {
      c.width = diffCanvas.current.width;
      c.height = diffCanvas.current.height;
      c.getContext("2d")?.drawImage(diffCanvas.current, 0, 0);
    } else if (mode === "side_by_side") {
      const g0 = c.getContext("2d");
      if (!g0) return null;
      const maxH = Math.max(ah, bh);
      if (sideLR) {
        c.width = aw + bw + 12;
        c.height = maxH + 34;
      } else {
        c.width = Math.max(aw, bw);
        c.height = ah + bh + 12 + 68;
      }
      const g = c.getContext("2d")!;
      g.fillStyle = "#0F172A";
      g.fillRect(0, 0, c.width, c.height);
      g.drawImage(a, 0, 34);
      g.save();
      g.beginPath();
      if (sideLR) {
        g.rect(aw + 12, 34, bw, maxH);
        g.clip();
        g.drawImage(b, aw + 12 + offset.x, 34 + offset.y, bw, bh);
      } else {
        g.rect(0, ah + 80, c.width, bh);
        g.clip();
        g.drawImage(b, offset.x, ah + 80 + offset.y, bw, bh);
      }
      g.restore();
      caption(g, `A · ${A.label || "基准图"}`, "#38BDF8", 12, 22);
      caption(g, `B · ${B.label || "对比图"}`, "#34D399", sideLR ? aw + 24 : 12, sideLR ? 22 : ah + 68);
    } else {
      c.width = stretch ? aw : Math.max(aw, bw);
      c.height = stretch ? ah : Math.max(ah, bh);
      const g = c.getContext("2d");
      if (!g) return null;
      if (mode === "onion") {
        g.fillStyle = "#0F172A";
        g.fillRect(0, 0, c.width, c.height);
        g.drawImage(a, 0, 0);
        g.globalAlpha = opacity;
        g.drawImage(b, offset.x, offset.y, bw, bh);
        g.globalAlpha = 1;
      } else {
        paintCurtain(g, c.width, c.height, { a, b, bWidth: bw, bHeight: bh }, offset, curtain, curtainLR, "#0F172A");
      }
    }
    const blob = await new Promise<Blob | null>((r) => c.toBlob(r, "image/png"));
    return blob ? new Uint8Array(await blob.arrayBuffer()) : null;
  };

  const exportAs = async (kind: "copy" | "pin" | "save") => {
    if (busy) return;
    setBusy(true);
    try {
      if (kind === "save") {
        const settings = await invokeCommand<{ filenameTemplate?: string; autoSaveToDownloadDir?: boolean }>("get_app_settings", {});
        const name = formatFileName(settings.filenameTemplate ?? "", "compare");
        const target = await askSavePath(Boolean(settings.autoSaveToDownloadDir), name, "png", "PNG 图片");
        if (target === null) return;
        const png = await compose();
        if (!png) return;
        try {
          const saved = await saveRenderedPng(png, target ?? null, "Compare");
          if (saved) show("对比结果图已保存");
        } catch (e) {
          show(`保存对比图失败：${errorText(e)}`);
        }
        return;
      }
      const png = await compose();
      if (!png) return;
      if (kind === "copy") {
        await copyRenderedPng(png).then(() => show("已将当前双图对比画面复制到系统剪贴板"), (e) => show(`复制对比图失败：${errorText(e)}`));
      } else {
        try {
          const frameId = await storeRenderedPngFrame(png);
          await invokeCommand("pin_frame", { frameId, rect: null, isTextCard: null });
          show("已将当前对比图置顶贴图到桌面");
        } catch (e) {
          show(`贴图对比图失败：${errorText(e)}`);
        }
      }
    } catch (e) {
      show(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  // Keys and the pointer anywhere in the window.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement | null;
      if (t && ["INPUT", "TEXTAREA", "SELECT"].includes(t.tagName)) return;
      const { picker: open, session: s, mode: m } = live.current;
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "v") {
        e.preventDefault();
        const side: Side = open ?? (s.left ? "right" : "left");
        void setSlot(side, "clipboard", null, `已从系统剪贴板载入${SIDE_NAME[side]}`);
      } else if (e.key === "Escape") setPicker(null);
      else if (e.key === "1") {
        byHand.current = true;
        setZoom(1);
        setPan({ x: 0, y: 0 });
      } else if (e.key === "0") fit();
      else if (m === "curtain" && e.key.startsWith("Arrow")) {
        const step = e.shiftKey ? 5 : 1;
        const up = e.key === "ArrowRight" || e.key === "ArrowDown";
        setCurtain((c) => clampCurtain(c + (up ? step : -step)));
      }
    };
    const onMove = (e: MouseEvent) => {
      const d = drag.current;
      if (!d) return;
      if (d.kind === "pan") setPan({ x: d.px + e.clientX - d.x, y: d.py + e.clientY - d.y });
      else {
        const box = (stack.current ?? stage.current)?.getBoundingClientRect();
        if (!box) return;
        const lr = live.current.curtainLR;
        setCurtain(clampCurtain(lr ? ((e.clientX - box.left) / Math.max(1, box.width)) * 100 : ((e.clientY - box.top) / Math.max(1, box.height)) * 100));
      }
    };
    const onUp = () => (drag.current = null);
    window.addEventListener("keydown", onKey);
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
    };
  }, []);

  const transform = `translate(${pan.x - (contentW * zoom) / 2}px, ${pan.y - (contentH * zoom) / 2}px) scale(${zoom})`;
  const bImage = (style: Record<string, string | number>) =>
    B ? <img src={frameUrl(B.frameId)} alt="" draggable={false} style={{ width: `${bW}px`, height: `${bH}px`, ...style }} /> : null;
  const aImage = (clipPath: string) =>
    A ? <img src={frameUrl(A.frameId)} alt="" draggable={false} style={{ width: `${A.width}px`, height: `${A.height}px`, clipPath }} /> : null;
  // The divider stands at a share of the stack, not of B, which may be smaller or nudged: both are
  // cut at the divider's place in their own pixels, as the saved image cuts them.
  const clips = curtainClips({ width: contentW, height: contentH }, { width: A?.width ?? 0, height: A?.height ?? 0 }, offset, curtain, curtainLR);
  const line = Math.max(1, 2 / zoom);

  const slotCard = (side: Side, slot: CompareSlot | undefined) => (
    <div class={`sc-slot ${side === "left" ? "sc-slot-a" : "sc-slot-b"}${slot?.label ? "" : " is-empty"}`}>
      <span class="sc-slot-tag">{side === "left" ? "图 A · 基准" : "图 B · 对比"}</span>
      {slot?.label ? (
        <SlotLabel name={slot.label} hover={slot.label} other={(side === "left" ? B : A)?.label} />
      ) : (
        // Not a name: neither it nor its slot gives way, the other slot's name does.
        <span class="sc-slot-label is-empty">未选择图片</span>
      )}
      {slot && <span class="sc-slot-size">{`${slot.width}×${slot.height}`}</span>}
      {side === "right" && (
        <button title="按上次截图相同坐标立即重截并载入图 B（UI 改稿对比神技）" aria-label="按上次同选区重截并直接载入图 B" onClick={() => void recaptureB()}>
          重截入 B
        </button>
      )}
      <button aria-label={`从剪贴板载入${SIDE_NAME[side]}`} onClick={() => void setSlot(side, "clipboard", null, `已从系统剪贴板载入${SIDE_NAME[side]}`)}>剪贴板</button>
      <button
        class={picker === side ? "is-on" : ""}
        aria-label={`从桌面贴图或历史截图选择${SIDE_NAME[side]}`}
        onClick={() => {
          setPicker((p) => (p === side ? null : side));
          void reloadLists();
        }}
      >
        贴图/历史
      </button>
      <button aria-label={`从本地文件选择${SIDE_NAME[side]}`} onClick={() => void fromFile(side)}>本地</button>
    </div>
  );

  const pixelated = zoom >= 2 ? " is-pixelated" : "";

  return (
    <div class="sc-view">
      <div class="sc-toolbar">
        <div class="sc-tabs" role="tablist" aria-label="双图对比模式切换">
          {MODES.map(([m, text]) => (
            <button key={m} role="tab" aria-selected={mode === m} class={mode === m ? "is-on" : ""} aria-label={`切换到${text}模式`} onClick={() => setMode(m)}>
              {text}
            </button>
          ))}
        </div>
        {mode === "curtain" && (
          <>
            <button aria-label="切换卷帘分割方向（左右或上下）" onClick={() => setCurtainLR((v) => !v)}>{curtainLR ? "左右卷帘" : "上下卷帘"}</button>
            <input type="range" min={0} max={100} step={1} value={curtain} aria-label="拖动调节卷帘分界位置百分比" onInput={(e) => setCurtain(clampCurtain(Number((e.target as HTMLInputElement).value)))} />
            <span>{Math.round(curtain)}%</span>
          </>
        )}
        {mode === "side_by_side" && (
          <button aria-label="切换同步分屏排版方向（左右或上下）" onClick={() => setSideLR((v) => !v)}>{sideLR ? "左右并排" : "上下并排"}</button>
        )}
        {mode === "onion" && (
          <>
            <span>图 B 透明</span>
            <input type="range" min={0} max={1} step={0.02} value={opacity} aria-label="调节叠影对比中图 B 的不透明度" onInput={(e) => setOpacity(Number((e.target as HTMLInputElement).value))} />
            <span>{Math.round(opacity * 100)}%</span>
          </>
        )}
        {mode === "diff" && (
          <>
            <span>容差</span>
            <input type="range" min={0} max={64} step={1} value={tolerance} aria-label="调节像素差异高亮容差阈值" onInput={(e) => setTolerance(Number((e.target as HTMLInputElement).value))} />
            <span>±{tolerance}</span>
            <span class="sc-badge">差异 {ratio.toFixed(2)}%</span>
          </>
        )}
        <span class="sc-spacer" />
        <button aria-label="缩放适应窗口大小" onClick={fit}>适应</button>
        <button
          aria-label="缩放重置为 100% 原始像素"
          onClick={() => {
            byHand.current = true;
            setZoom(1);
            setPan({ x: 0, y: 0 });
          }}
        >
          {Math.round(zoom * 100)}%
        </button>
        <button
          class={onTop ? "is-on" : ""}
          aria-label="切换双图对比窗口置顶状态"
          onClick={() => {
            const next = !onTop;
            setOnTop(next);
            currentWindow.setAlwaysOnTop(next).catch(() => undefined);
          }}
        >
          {onTop ? "已置顶" : "置顶"}
        </button>
        <button disabled={busy || !A || !B} aria-label="保存当前双图对比结果图为 PNG 文件" onClick={() => void exportAs("save")}>保存对比图</button>
        <button disabled={busy || !A || !B} aria-label="复制当前双图对比结果图到剪贴板" onClick={() => void exportAs("copy")}>复制对比图</button>
        <button class="is-primary" disabled={busy || !A || !B} aria-label="将当前双图对比结果置顶贴图到桌面" onClick={() => void exportAs("pin")}>贴图对比图</button>
      </div>
      <div class="sc-slots">
        {slotCard("left", A)}
        <button title="互换图 A 与图 B" aria-label="互换基准图 A 与对比图 B" onClick={() => void swap()}>⇄</button>
        {slotCard("right", B)}
        <span title="图 B 像素微调对齐（应对截图框偏移 1-2px）">{`Δ(${offset.x},${offset.y})`}</span>
        <button aria-label="图 B 向左微调 1 像素" onClick={() => setOffset((o) => ({ ...o, x: o.x - 1 }))}>←</button>
        <button aria-label="图 B 向右微调 1 像素" onClick={() => setOffset((o) => ({ ...o, x: o.x + 1 }))}>→</button>
        <button aria-label="图 B 向上微调 1 像素" onClick={() => setOffset((o) => ({ ...o, y: o.y - 1 }))}>↑</button>
        <button aria-label="图 B 向下微调 1 像素" onClick={() => setOffset((o) => ({ ...o, y: o.y + 1 }))}>↓</button>
        {(offset.x !== 0 || offset.y !== 0) && <button aria-label="重置图 B 像素偏移为 0" onClick={() => setOffset({ x: 0, y: 0 })}>归零</button>}
      </div>
      {picker && (
        <div class="sc-picker">
          <div class="sc-picker-head">
            <span>{`为「${picker === "left" ? "图 A · 基准" : "图 B · 对比"}」选择已有截图`}</span>
            <span class="sc-spacer" />
            <button aria-label={`启动新截图并自动载入${SIDE_NAME[picker]}`} onClick={() => void freshCapture(picker)}>+ 新截载入此槽</button>
            <button aria-label="关闭截图选择面板" onClick={() => setPicker(null)}>关闭</button>
          </div>
          <div class="sc-grid">
            {pins.map((p) => (
              <button key={p.pinId} aria-label={`选择桌面贴图 ${p.originalWidth}乘${p.originalHeight}`} onClick={() => void setSlot(picker, "pin", p.pinId, `已更新${SIDE_NAME[picker]}`)}>
                <img src={frameUrl(p.frameId)} alt="桌面贴图缩略图" />
                <span>{`贴图 · ${p.originalWidth}×${p.originalHeight}`}</span>
              </button>
            ))}
            {history.map((h) => (
              <button key={h.id} aria-label={`选择历史截图 ${h.title}`} onClick={() => void setSlot(picker, "history", h.id, `已更新${SIDE_NAME[picker]}`)}>
                <img src={frameUrl(h.frameId ?? h.id)} alt={h.title} />
                <span>{h.title || "历史截图"}</span>
              </button>
            ))}
          </div>
        </div>
      )}
      {mismatch && A && B && (
        <div class="sc-warning">
          <span>{`两图分辨率不同（图 A ${A.width}×${A.height} vs 图 B ${B.width}×${B.height}）`}</span>
          <button
            aria-label="切换图 B 是保持 1 比 1 原始像素对齐还是拉伸匹配图 A 尺寸"
            onClick={() => {
              setStretch((v) => !v);
              requestAnimationFrame(() => fit());
            }}
          >
            {stretch ? "✓ 已按图 A 拉伸对齐（点此切回 1:1）" : "按图 A 尺寸拉伸对齐"}
          </button>
        </div>
      )}
      {status !== "" && <div class="sc-status" role="status">{status}</div>}
      <div
        ref={stage}
        class={`sc-stage${drag.current?.kind === "pan" ? " is-panning" : ""}${pixelated}`}
        onWheel={(e) => {
          e.preventDefault();
          byHand.current = true;
          setZoom((z) => clampCompareZoom(e.deltaY < 0 ? z * 1.15 : z / 1.15));
        }}
        onMouseDown={(e) => {
          if (e.button !== 0 || (e.target as HTMLElement).closest(".sc-handle")) return;
          drag.current = { kind: "pan", x: e.clientX, y: e.clientY, px: pan.x, py: pan.y };
        }}
      >
        {!A && !B ? (
          <div class="sc-empty">
            <div style={{ fontSize: "36px" }}>◫</div>
            <h3>单显示器双图分屏与滑动卷帘对比</h3>
            <p>请从上方为「图 A」和「图 B」选择两张贴图、历史截图、剪贴板或本地图片，支持滚轮同步缩放与像素差异高亮。</p>
          </div>
        ) : mode === "side_by_side" ? (
          <div class="sc-panes" style={{ gridTemplateColumns: sideLR ? "1fr 1fr" : "1fr", gridTemplateRows: sideLR ? "1fr" : "1fr 1fr" }}>
            <div class="sc-pane">
              <span class="sc-pane-tag">{`A · ${A?.label ?? "未载入"}`}</span>
              <div class="sc-center">
                <div class="sc-stack" style={{ transform, width: `${contentW}px`, height: `${contentH}px` }}>{aImage("none")}</div>
              </div>
            </div>
            <div class="sc-pane">
              <span class="sc-pane-tag">{`B · ${B?.label ?? "未载入"}`}</span>
              <div class="sc-center">
                <div class="sc-stack" style={{ transform, width: `${contentW}px`, height: `${contentH}px` }}>
                  {bImage({ left: `${offset.x}px`, top: `${offset.y}px` })}
                </div>
              </div>
            </div>
          </div>
        ) : (
          <div class="sc-center">
            <div ref={stack} class="sc-stack" style={{ transform, width: `${contentW}px`, height: `${contentH}px` }}>
              <canvas ref={diffCanvas} class={mode === "diff" ? "" : "sc-hidden"} style={{ width: `${contentW}px`, height: `${contentH}px` }} />
              {mode !== "diff" && aImage(mode === "curtain" ? clips.a : "none")}
              {mode !== "diff" &&
                bImage({
                  left: `${offset.x}px`,
                  top: `${offset.y}px`,
                  opacity: mode === "onion" ? opacity : 1,
                  clipPath: mode === "curtain" ? clips.b : "none",
                })}
              {mode === "curtain" && (
                <>
                  <div
                    class="sc-divider"
                    style={curtainLR ? { left: `${curtain}%`, top: 0, bottom: 0, width: `${line}px` } : { top: `${curtain}%`, left: 0, right: 0, height: `${line}px` }}
                  />
                  <div
                    class="sc-handle"
                    aria-label="拖动卷帘对比分割线"
                    style={{ ...(curtainLR ? { left: `${curtain}%`, top: "50%" } : { top: `${curtain}%`, left: "50%" }), transform: `translate(-50%, -50%) scale(${1 / zoom})` }}
                    onMouseDown={(e) => {
                      e.stopPropagation();
                      drag.current = { kind: "curtain", x: e.clientX, y: e.clientY, px: 0, py: 0 };
                    }}
                  >
                    {curtainLR ? "◂ ▸" : "▴ ▾"}
                  </div>
                </>
              )}
            </div>
          </div>
        )}
      </div>
    </div>
  );
}

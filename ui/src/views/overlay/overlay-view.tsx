// The capture overlay page: the frozen frame over the whole display, the selection, the
// magnifier, the heads-up bars and the toolbar.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { errorText } from "../../client/bridge";
import { copyTextToClipboard, openExternalUrl } from "../../client/shell-services";
import { COLOR_FORMATS, COLOR_FORMAT_LABELS, formatSample } from "./color";
import { HANDLES, PICKER_MAGNIFIER_SIZE, placeMagnifier, type Handle, type Point } from "./geometry";
import { isRecordingMode, keyEffect, type KeyEffect } from "./keys";
import { OverlayController, type FrameLoader } from "./overlay-controller";
import { OverlayState } from "./overlay-state";
import { PaintedSignal } from "./painted-signal";
import { sharedFrame } from "./shared-frame";
import { FrameCanvasKeeper } from "./frame-canvas";
import { replayHeldInput, type HeldInput } from "./held-input";
import { paintMagnifier, paintStage, MAGNIFIER_CANVAS } from "./stage-painter";
import { Toolbar, TextEditor } from "./overlay-toolbar";
import { BeautifyPanel } from "./beautify-panel";
import "./overlay-view.css";

// The frame's pixels come in shared memory (shared-frame.ts). Where they do not, the frame comes
// in strips, each its own PNG (the resource server cuts them): the web process decodes them in
// parallel where one image decodes on one thread. Either way they go into one canvas, the stage's
// source; the magnifier and sampling read the pixels. A frame the server does not cut comes whole.
const FRAME_STRIPS = 8;

const frameCanvases = new FrameCanvasKeeper((width, height) => {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  if (!ctx) throw new Error("frame load failed");
  return { canvas, ctx };
});

async function decodedImage(url: string): Promise<HTMLImageElement> {
  const img = new Image();
  img.decoding = "async";
  img.src = url;
  await img.decode();
  return img;
}

export const imageFrameLoader: FrameLoader = {
  async load(url, frameId) {
    const shared = await sharedFrame(frameId);
    if (shared) {
      const { width, height } = shared;
      const image = frameCanvases.hold(new ImageData(new Uint8ClampedArray(shared.data), width, height));
      const { canvas, ctx } = frameCanvases.take(width, height);
      ctx.putImageData(image, 0, 0);
      return { width, height, source: canvas, read: () => image };
    }
    const join = url.includes("?") ? "&" : "?";
    let parts: HTMLImageElement[];
    try {
      parts = await Promise.all(Array.from({ length: FRAME_STRIPS }, (_, i) => decodedImage(`${url}${join}strip=${i}`)));
    } catch {
      parts = [await decodedImage(url).catch(() => Promise.reject(new Error("frame load failed")))];
    }
    const width = parts[0].naturalWidth;
    const height = parts.reduce((sum, part) => sum + part.naturalHeight, 0);
    const { canvas, ctx } = frameCanvases.take(width, height);
    // A kept canvas still holds the last frame, which a picture with transparent parts would show.
    ctx.clearRect(0, 0, width, height);
    let top = 0;
    for (const part of parts) {
      ctx.drawImage(part, 0, top);
      top += part.naturalHeight;
      // Its decoded pixels are in the canvas now; without its source WebKit lets go of them at once
      // instead of keeping them in its memory cache beside the next captures'.
      part.removeAttribute("src");
    }
    return { width, height, source: canvas, read: () => frameCanvases.hold(ctx.getImageData(0, 0, width, height)) };
  },
  release: () => frameCanvases.release(),
};

// Keeps drags going when the pointer leaves the element; a pointer the browser no longer tracks
// cannot be captured, and that must not stop the press itself.
function capturePointer(e: PointerEvent): void {
  try {
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
  } catch {
    // nothing to keep
  }
}

function runKeyEffect(effect: KeyEffect, c: OverlayController, shift: boolean): void {
  const s = c.state;
  if (!effect) return;
  switch (effect.kind) {
    case "commitText": return s.commitText();
    case "cancelText": return s.cancelText();
    case "leaveInput":
      (document.activeElement as HTMLElement | null)?.blur();
      return s.beautifyActive ? s.closeBeautify() : undefined;
    case "closeQr": s.qrResult = null; return s.changed();
    case "closeBeautify": return s.closeBeautify();
    case "cancelCapture": return c.cancel();
    case "nextDisplay": return c.nextDisplay();
    case "selectAll": return s.selectAll();
    case "action": return void c.runAction(effect.action);
    case "undo": return s.undo();
    case "redo": return s.redo();
    case "pickColor": return void c.pickColor(effect.keepOpen || s.continuousPick);
    case "startRecording": return void c.startRecording(!s.selection);
    case "startGif": return void c.startGif();
    case "startFullScroll": return void c.startScroll(false);
    case "copyWholeDisplay": return void c.runWholeDisplay("copy");
    case "clearAnnotations": return s.clearAnnotations();
    case "deleteAnnotation": return s.deleteSelectedAnnotation();
    case "moveCursor": return s.moveCursorBy(effect.dx, effect.dy);
    case "nextFormat": {
      const i = COLOR_FORMATS.indexOf(s.colorFormat);
      s.colorFormat = COLOR_FORMATS[(i + 1) % COLOR_FORMATS.length];
      return s.showNotice(`取色格式已切换为 ${COLOR_FORMAT_LABELS[s.colorFormat]}`);
    }
    case "setFormat": s.colorFormat = effect.format; return s.changed();
    case "resizeSelection": return s.nudgeSelection("resize", effect.dw, effect.dh);
    case "moveEdge": return s.nudgeSelection("edge", effect.edge === "left" ? effect.delta : 0, effect.edge === "top" ? effect.delta : 0);
    case "moveSelection": return s.nudgeSelection("move", effect.dx, effect.dy);
    case "navigateHistory": return void c.navigateHistory(effect.step);
    case "copyColor": return void c.copyColor();
    case "toggleFilled": return s.toggleFilled();
    case "tool": return s.chooseTool(effect.tool);
  }
  void shift;
}

// Without a session the stage holds nothing: the canvas would otherwise still hold the last
// capture when the overlay is shown again.
function blankStage(canvas: HTMLCanvasElement | null | undefined): void {
  if (canvas && (canvas.width !== 1 || canvas.height !== 1)) {
    canvas.width = 1;
    canvas.height = 1;
  }
}

// Test hook: a first paint of each session held back this long (set only by the test hook).
function firstPaintHold(): (sessionId: string | null) => number {
  const ms = Number((window as unknown as { __corvaneTestOverlayPaintHoldMs?: number }).__corvaneTestOverlayPaintHoldMs) || 0;
  let held: string | null = null;
  let until = 0;
  return (sessionId) => {
    if (ms <= 0 || sessionId === null) return 0;
    if (held !== sessionId) {
      held = sessionId;
      until = performance.now() + ms;
    }
    return Math.max(0, until - performance.now());
  };
}

function usePainter(
  state: OverlayState,
  canvas: { current: HTMLCanvasElement | null },
  magnifier: { current: HTMLCanvasElement | null },
  signal: PaintedSignal,
) {
  useEffect(() => {
    let frame = 0;
    let holdTimer: ReturnType<typeof setTimeout> | null = null;
    const heldFor = firstPaintHold();
    const paint = () => {
      frame = 0;
      const hold = heldFor(state.session?.sessionId ?? null);
      if (hold > 0) {
        if (!holdTimer) holdTimer = setTimeout(() => ((holdTimer = null), schedule()), hold);
        return;
      }
      const ctx = canvas.current?.getContext("2d");
      if (ctx && state.loaded) paintStage(ctx, state);
      const m = magnifier.current;
      if (!state.session) {
        blankStage(canvas.current);
        blankStage(m);
        m?.parentElement?.removeAttribute("data-painted");
      } else if (m) {
        if (m.width !== MAGNIFIER_CANVAS || m.height !== MAGNIFIER_CANVAS) m.width = m.height = MAGNIFIER_CANVAS;
        const mctx = m.getContext("2d");
        if (mctx) paintMagnifier(mctx, state);
        // The magnifier stays invisible until its canvas holds a picture (else an empty square).
        if (mctx && state.loaded && state.cursor) m.parentElement?.setAttribute("data-painted", "");
      }
      if (!state.session) signal.painted(null);
      else if (ctx && state.loaded) signal.painted(state.session.sessionId);
    };
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(paint);
    };
    // A hidden page paints no frames: the ended session's stage goes at once, not at the next paint.
    const end = state.subscribe(() => {
      if (!state.session) blankStage(canvas.current);
      schedule();
    });
    schedule();
    return () => {
      end();
      if (frame) cancelAnimationFrame(frame);
      if (holdTimer) clearTimeout(holdTimer);
    };
  }, [state]);
}

export function OverlayView({ loader = imageFrameLoader }: { loader?: FrameLoader; pinId?: string }) {
  const state = useMemo(() => new OverlayState(), []);
  const controller = useMemo(() => new OverlayController(state, loader), [state, loader]);
  const signal = useMemo(() => new PaintedSignal(), []);
  useEffect(() => {
    const host = window as unknown as {
      __corvaneOverlayPainted?: (sessionId: string) => Promise<boolean>;
      __corvaneOverlayReplay?: (sessionId: string, events: HeldInput[]) => Promise<boolean>;
    };
    host.__corvaneOverlayPainted = (sessionId) => signal.whenPainted(sessionId);
    // Input held natively until this session showed; another session's is dropped.
    host.__corvaneOverlayReplay = async (sessionId, events) => {
      if (state.session?.sessionId !== sessionId || !Array.isArray(events)) return false;
      await replayHeldInput(events);
      return true;
    };
    return () => {
      delete host.__corvaneOverlayPainted;
      delete host.__corvaneOverlayReplay;
      signal.dispose();
    };
  }, [signal, state]);
  const [, setTick] = useState(0);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const magnifierRef = useRef<HTMLCanvasElement>(null);
  const pendingMove = useRef<{ p: Point; shift: boolean } | null>(null);

  useEffect(() => state.subscribe(() => setTick((t) => t + 1)), [state]);
  usePainter(state, canvasRef, magnifierRef, signal);

  useEffect(() => {
    const onResize = () => state.resize({ width: window.innerWidth || 1, height: window.innerHeight || 1 });
    onResize();
    window.addEventListener("resize", onResize);
    controller.start().catch(() => {});
    return () => {
      window.removeEventListener("resize", onResize);
      controller.dispose();
    };
  }, [controller]);

  const flushMove = () => {
    const m = pendingMove.current;
    if (!m) return;
    pendingMove.current = null;
    state.pointerMoved(m.p, m.shift);
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      flushMove();
      const target = e.target as HTMLElement | null;
      const inInput = !!target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA" || target.tagName === "SELECT");
      const effect = keyEffect(
        { key: e.key, ctrl: e.ctrlKey || e.metaKey, shift: e.shiftKey, alt: e.altKey, composing: e.isComposing },
        {
          mode: state.mode,
          hasSelection: !!state.selection,
          textEditorOpen: !!state.textEditor,
          focusInInput: inInput,
          qrCardOpen: !!state.qrResult,
          pageTextSelected: (window.getSelection?.()?.toString() ?? "") !== "",
          beautifyOpen: state.beautifyActive,
          busy: state.busy,
          displayCount: state.availableDisplays.length,
          annotationSelected: !!state.selectedId,
          tool: state.tool,
        },
      );
      if (!effect) return;
      e.preventDefault();
      runKeyEffect(effect, controller, e.shiftKey);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [controller]);

  const point = (e: MouseEvent): Point => ({ x: e.clientX, y: e.clientY });

  const onPointerMove = (e: PointerEvent) => {
    const first = pendingMove.current === null;
    pendingMove.current = { p: point(e), shift: e.shiftKey };
    if (first) requestAnimationFrame(flushMove);
  };

  const onPointerDown = (e: PointerEvent) => {
    flushMove();
    if (e.button !== 0 || state.switchingDisplay) return;
    capturePointer(e);
    const p = point(e);
    state.cursor = p;
    if (state.mode === "eyedropper") return void controller.pickColor(state.continuousPick || e.shiftKey);
    if (state.textEditor) return state.commitText();
    if (!state.selection) return state.startNewSelection(p);
    if (!state.insideSelection(p)) {
      if (state.tool === "text") return state.showNotice("请在选区内部点击输入文字标注（按 Esc 可退出文字工具）");
      state.dropSelectionAndAnnotations();
      return state.startNewSelection(p);
    }
    if (isRecordingMode(state.mode)) return state.startSelectionDrag("move", p);
    if (state.pressWithTool(p) === "text") controller.focusWindow();
  };

  const onPointerUp = (e: PointerEvent) => {
    flushMove();
    // The drag ends where the button came up, also when the last moves before it never came.
    const p = point(e);
    const c = state.cursor;
    if ((state.dragNew || state.selectionDrag || state.annotationDrag || state.draft) && (!c || c.x !== p.x || c.y !== p.y))
      state.pointerMoved(p, e.shiftKey);
    if (state.release() !== "selected") return;
    if (state.mode === "ocr") void controller.runAction("ocr");
    else if (state.mode === "qr_scan") void controller.runAction("qr");
    else if (state.mode === "scroll") void controller.startScroll(true);
  };

  const onDoubleClick = (e: MouseEvent) => {
    const p = point(e);
    const m = state.mode;
    if (!state.insideSelection(p) || state.tool !== "select" || state.textEditor) return;
    if (m === "eyedropper" || isRecordingMode(m) || m === "gif_region") return;
    const hit = state.annotations.find((a) => a.id === state.selectedId && a.tool === "text");
    if (hit) {
      state.textEditor = { x: hit.startX, y: hit.startY, value: hit.text ?? "", editingId: hit.id };
      state.changed();
    } else void controller.runAction("copy");
  };

  const onContextMenu = (e: MouseEvent) => {
    e.preventDefault();
    flushMove();
    const p = point(e);
    if (state.qrResult) return ((state.qrResult = null), state.changed());
    if (state.beautifyActive) return state.closeBeautify();
    if (state.textEditor) return state.cancelText();
    if (state.dragNew) {
      state.dragNew = null;
      state.selection = null;
      return controller.cancel();
    }
    const sel = state.selection;
    if (!sel || !state.insideSelection(p) || state.settings.rightClickExitsCapture || state.mode === "re_annotate" || state.mode === "eyedropper") {
      return controller.cancel();
    }
    state.dropSelectionAndAnnotations();
    state.showNotice("已取消选区 · 再次右键退出截图");
  };

  const startHandle = (handle: Handle) => (e: PointerEvent) => {
    e.stopPropagation();
    if (e.button !== 0) return;
    capturePointer(e);
    state.startSelectionDrag(handle, point(e));
  };

  const s = state;
  const sel = s.selection;
  const cursorClass = !sel || (s.tool !== "select" && s.tool !== "text") ? "is-crosshair" : s.tool === "text" ? "is-text" : "";
  const showMagnifier = s.loaded && s.settings.showMagnifier && (!sel || !!s.dragNew || s.mode === "eyedropper") && !!s.cursor;
  const picking = s.mode === "eyedropper";
  const magnifierAt = s.cursor ? placeMagnifier(s.cursor, s.viewport, picking ? PICKER_MAGNIFIER_SIZE : undefined) : { x: 0, y: 0 };

  return (
    <div class="overlay-view" onContextMenu={onContextMenu}>
      <canvas
        ref={canvasRef}
        class={`overlay-stage ${cursorClass}`}
        width={1}
        height={1}
        onPointerMove={onPointerMove}
        onPointerDown={onPointerDown}
        onPointerUp={onPointerUp}
        onDblClick={onDoubleClick}
      />
      {s.session && <TopBars state={s} controller={controller} />}
      {sel && s.mode !== "eyedropper" && <SelectionChrome state={s} startHandle={startHandle} />}
      {s.loaded && !sel && !s.dragNew && s.mode !== "eyedropper" && <BottomHint state={s} />}
      {sel && !s.dragNew && !isRecordingMode(s.mode) && s.mode !== "gif_region" && s.mode !== "eyedropper" && (
        <Toolbar state={s} controller={controller} />
      )}
      {sel && !s.dragNew && isRecordingMode(s.mode) && <RecordingBar state={s} controller={controller} />}
      {sel && !s.dragNew && s.mode === "gif_region" && <GifBar state={s} controller={controller} />}
      {s.textEditor && <TextEditor state={s} />}
      {sel && s.beautifyActive && <BeautifyPanel state={s} />}
      <div class={`overlay-magnifier${picking ? " is-picking" : ""}`} hidden={!showMagnifier} style={{ left: `${magnifierAt.x}px`, top: `${magnifierAt.y}px` }}>
        <canvas ref={magnifierRef} width={MAGNIFIER_CANVAS} height={MAGNIFIER_CANVAS} />
        <MagnifierText state={s} />
      </div>
      {sel && s.qrResult && <QrCard state={s} controller={controller} />}
      {s.notice && <div class="overlay-notice">{s.notice}</div>}
    </div>
  );
}

type Part = { state: OverlayState; controller: OverlayController };

function MagnifierText({ state: s }: { state: OverlayState }) {
  const sel = s.selection;
  const value = formatSample(s.sample, s.colorFormat);
  return (
    <div class="overlay-magnifier-text mono">
      <div>
        ({Math.round(s.cursor?.x ?? 0)}, {Math.round(s.cursor?.y ?? 0)})
        {sel ? `  ${Math.round(sel.width * s.dpr)}×${Math.round(sel.height * s.dpr)}` : ""}
      </div>
      <div class="overlay-magnifier-value">
        <span class="overlay-swatch" style={{ background: s.sample.hex }} />
        <span>{value}</span>
        {s.mode === "eyedropper" ? s.continuousPick && <span class="overlay-badge">连续</span> : <span class="overlay-hint">C 复制色值</span>}
      </div>
      <div>
        <span class="overlay-nowrap">{s.sample.rgb}</span> · <span class="overlay-nowrap">{s.sample.tailwind}</span>
      </div>
      {s.mode === "eyedropper" && (
        <div class="overlay-magnifier-keys">
          <span class="overlay-nowrap">单击复制</span> · <span class="overlay-nowrap">Shift+单击连续取色</span> ·{" "}
          <span class="overlay-nowrap">F 切格式(含Tailwind)</span> · <span class="overlay-nowrap">方向键微调</span>
        </div>
      )}
    </div>
  );
}

const QR_CARD_WIDTH = 320;

// The codes found in the selection, beside it, each with its copy and open buttons.
function QrCard({ state: s }: Part) {
  const sel = s.selection!;
  const items = s.qrResult ?? [];
  const right = sel.x + sel.width + 12;
  const left = right + QR_CARD_WIDTH <= s.viewport.width - 12 ? right : Math.max(12, sel.x - QR_CARD_WIDTH - 12);
  const top = Math.max(12, Math.min(sel.y, s.viewport.height - 240));
  const copy = (text: string, done: string) =>
    copyTextToClipboard(text).then(() => s.showNotice(done), (e) => s.showNotice(errorText(e)));
  return (
    <div class="overlay-qr-card" style={{ left: `${left}px`, top: `${top}px`, width: `${QR_CARD_WIDTH}px` }}>
      <div class="overlay-qr-head">
        <span>🔍 离线扫码结果 ({items.length})</span>
        <button type="button" class="overlay-chip" aria-label="关闭扫码结果" onClick={() => ((s.qrResult = null), s.changed())}>✕</button>
      </div>
      {items.map((item, i) => (
        <div key={i} class="overlay-qr-item">
          <div class="overlay-qr-text mono">{item.title || item.raw}</div>
          {item.url && <div class="overlay-qr-url mono">{item.url}</div>}
          <div class="overlay-qr-actions">
            <button type="button" class="overlay-btn" onClick={() => void copy(item.raw, "已复制二维码内容")}>复制</button>
            {item.wifiPassword && (
              <button type="button" class="overlay-btn" onClick={() => void copy(item.wifiPassword!, "已复制 Wi-Fi 密码")}>复制密码</button>
            )}
            {item.url && (
              <button type="button" class="overlay-btn" onClick={() => void openExternalUrl(item.url!).catch(() => {})}>打开链接 ↗</button>
            )}
          </div>
        </div>
      ))}
    </div>
  );
}

function TopBars({ state: s, controller: c }: Part) {
  if (s.dragNew || s.qrResult || s.mode === "re_annotate") return null;
  const displays = s.availableDisplays;
  const session = s.session!;
  const recording = isRecordingMode(s.mode);
  return (
    <div class="overlay-topbars">
      <div class="overlay-bar">
        {displays.length > 1 ? (
          <>
            {displays.map((d, i) => (
              <button
                key={d.displayId}
                class={`overlay-btn ${d.displayId === session.displayId ? "is-active" : ""}`}
                onClick={() => void c.switchDisplay(d.displayId)}
              >
                {`🖥 显示器 ${i + 1}${d.isDefault ? " (主)" : ""} · ${d.widthPx}×${d.heightPx}`}
              </button>
            ))}
            <span class="overlay-hint">Tab 切屏</span>
          </>
        ) : (
          <span class="overlay-hint">{`🖥 当前显示器 · ${session.screenWidthPx}×${session.screenHeightPx}`}</span>
        )}
      </div>
      {s.historyList.length > 0 && s.mode !== "eyedropper" && !recording && (
        <div class="overlay-bar">
          <button class="overlay-btn" onClick={() => void c.navigateHistory(-1)}>◀ 上一张 (,)</button>
          {s.historyIndex >= 0 && <button class="overlay-btn" onClick={() => void c.navigateHistory(1)}>下一张 (.) ▶</button>}
        </div>
      )}
      {!s.selection && s.mode !== "eyedropper" && <ModeBar state={s} controller={c} />}
      {s.mode === "eyedropper" && <EyedropperBar state={s} controller={c} />}
    </div>
  );
}

function ModeBar({ state: s, controller: c }: Part) {
  const cancel = <button class="overlay-btn" onClick={() => c.cancel()}>✕ 取消</button>;
  const m = s.mode;
  if (m === "standard") {
    return (
      <div class="overlay-bar">
        <button class="overlay-btn is-primary" disabled={s.busy} onClick={() => void c.runWholeDisplay("copy")}>✓ 确定截取全屏 (Enter)</button>
        <button class="overlay-btn" onClick={() => s.selectAll()}>✏ 全屏标注</button>
        <button class="overlay-btn" disabled={s.busy} onClick={() => void c.runWholeDisplay("pin")}>📌 全屏贴图</button>
        {cancel}
      </div>
    );
  }
  if (isRecordingMode(m)) {
    return (
      <div class="overlay-bar">
        <button class="overlay-btn is-danger" onClick={() => void c.startRecording(true)}>⏺ 确定开始全屏录屏 (Enter)</button>
        <span class="overlay-hint">或左键拖拽框选录屏区域</span>
        {cancel}
      </div>
    );
  }
  if (m === "scroll") {
    return (
      <div class="overlay-bar">
        <button class="overlay-btn is-primary" onClick={() => void c.startScroll(false)}>↕ 确定长截当前全屏 (Enter)</button>
        <span class="overlay-hint">或左键拖拽框选滚动区域</span>
        {cancel}
      </div>
    );
  }
  const texts: Record<string, string> = {
    gif_region: "🎞 左键拖拽框选区域，确认后即可开始录制循环 GIF 动图",
    ocr: "🔤 左键拖拽框选区域即可离线提取文字或表格",
    qr_scan: "⊞ 左键拖拽框选屏幕二维码即可离线解码",
  };
  if (!texts[m]) return null;
  return (
    <div class="overlay-bar">
      <span class="overlay-hint">{texts[m]}</span>
      {cancel}
    </div>
  );
}

function EyedropperBar({ state: s, controller: c }: Part) {
  return (
    <div class="overlay-bar">
      <span class="overlay-swatch" style={{ background: s.sample.hex }} />
      <span class="mono">{formatSample(s.sample, s.colorFormat)}</span>
      {COLOR_FORMATS.map((f) => (
        <button key={f} class={`overlay-btn ${s.colorFormat === f ? "is-active" : ""}`} onClick={() => ((s.colorFormat = f), s.changed())}>
          {COLOR_FORMAT_LABELS[f]}
        </button>
      ))}
      <button class={`overlay-btn ${s.continuousPick ? "is-active" : ""}`} onClick={() => ((s.continuousPick = !s.continuousPick), s.changed())}>
        {s.continuousPick ? "✓ 连续取色" : "连续取色"}
      </button>
      <button class="overlay-btn" onClick={() => c.cancel()}>✕</button>
    </div>
  );
}

function BottomHint({ state: s }: { state: OverlayState }) {
  const m = s.mode;
  const framed = m === "standard" || isRecordingMode(m) || m === "scroll";
  const base = framed
    ? "默认选中当前显示器全屏 · 点顶部「确定」或按 Enter 立即生效 · 左键拖拽可自选区域 · 右键 / Esc 退出"
    : "左键拖拽框选目标区域 · 右键 / Esc 退出";
  return <div class="overlay-bottom-hint">{base + (s.availableDisplays.length > 1 ? " · Tab 切换显示器" : "")}</div>;
}

const ASPECTS: Array<[import("./geometry").Aspect, string]> = [["free", "自由"], ["16:9", "16:9"], ["4:3", "4:3"], ["1:1", "1:1"]];

function SelectionChrome({ state: s, startHandle }: { state: OverlayState; startHandle: (h: Handle) => (e: PointerEvent) => void }) {
  const sel = s.selection!;
  const handlePos = (h: Handle) => ({
    left: `${sel.x + (h.includes("w") ? 0 : h.includes("e") ? sel.width : sel.width / 2) - 4}px`,
    top: `${sel.y + (h.includes("n") ? 0 : h.includes("s") ? sel.height : sel.height / 2) - 4}px`,
  });
  return (
    <>
      <div class="overlay-size-pill" style={{ left: `${Math.max(8, sel.x)}px`, top: `${Math.max(8, sel.y - 30)}px` }}>
        <span class="mono">{`${Math.round(sel.width * s.dpr)} × ${Math.round(sel.height * s.dpr)}`}</span>
        {ASPECTS.map(([a, label]) => (
          <button key={a} class={`overlay-chip ${s.aspect === a ? "is-active" : ""}`} onClick={() => s.setAspect(a)}>
            {label}
          </button>
        ))}
      </div>
      {!s.dragNew &&
        HANDLES.map((h) => <div key={h} class={`overlay-handle is-${h}`} style={handlePos(h)} onPointerDown={startHandle(h)} />)}
    </>
  );
}

function placeBar(s: OverlayState, width: number): { left: string; top: string; width: string } {
  const sel = s.selection!;
  const h = 42;
  const x = Math.min(Math.max(12, sel.x + sel.width / 2 - width / 2), Math.max(12, s.viewport.width - width - 12));
  let y = sel.y + sel.height + 10;
  if (y + h + 12 > s.viewport.height) y = sel.y - h - 10 >= 12 ? sel.y - h - 10 : s.viewport.height - h - 12;
  return { left: `${x}px`, top: `${y}px`, width: `${width}px` };
}

function RecordingBar({ state: s, controller: c }: Part) {
  const st = s.settings;
  const toggle = (key: "recordingSystemAudio" | "recordingMicrophone") => {
    s.settings = { ...st, [key]: !st[key] };
    s.changed();
  };
  return (
    <div class="overlay-bar overlay-float-bar" style={placeBar(s, 540)}>
      <button class="overlay-btn is-danger" onClick={() => void c.startRecording(false)}>⏺ 确认开始录屏 (Enter)</button>
      <button class="overlay-btn" onClick={() => toggle("recordingSystemAudio")}>{st.recordingSystemAudio ? "🔊 系统声" : "🔇 静音"}</button>
      <button class="overlay-btn" onClick={() => toggle("recordingMicrophone")}>{st.recordingMicrophone ? "🎙 麦克风" : "🎙 关麦"}</button>
      <button class="overlay-btn" onClick={() => ((s.selection = null), s.changed())}>↺ 重选</button>
      <button
        class="overlay-btn"
        onClick={() => {
          s.selection = { ...s.stage };
          s.showNotice("已切换为全屏选区，点击「确认开始录屏」开始录制");
        }}
      >
        🖥 全屏
      </button>
      <button class="overlay-btn" onClick={() => c.cancel()}>✕ 取消</button>
    </div>
  );
}

function GifBar({ state: s, controller: c }: Part) {
  return (
    <div class="overlay-bar overlay-float-bar" style={placeBar(s, 320)}>
      <button class="overlay-btn is-primary" onClick={() => void c.startGif()}>🎞 确认录制 GIF (Enter)</button>
      <button class="overlay-btn" onClick={() => ((s.selection = null), s.changed())}>↺ 重选</button>
      <button class="overlay-btn" onClick={() => c.cancel()}>✕ 取消</button>
    </div>
  );
}

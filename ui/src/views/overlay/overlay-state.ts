// The overlay page's state and the rules that change it: loading a session, the selection
// gestures, snapping, sampling and the annotation edits. The view renders it and the stage painter
// draws it; both re-read after every `changed()`.
import { defaultAppSettings, defaultBeautifyConfig } from "../../client/defaults";
import type { AppSettings, BeautifyConfig, DisplayInfo } from "../../client/types";
import type { CaptureHistoryEntry, CaptureSession } from "../../client/commands/capture";
import {
  AnnotationHistory,
  cloneList,
  constrainEnd,
  dragAnnotationHandle,
  hitTest,
  keepsDraft,
  moveAnnotation,
  newAnnotationId,
  nextStepNumber,
  normalizeBackground,
  toolStyle,
  type Annotation,
  type AnnotationHandle,
  type ToolId,
} from "../../shared/annotate/annotations";
import { asColorFormat, makeSample, type ColorFormat, type Sample } from "./color";
import {
  containsPoint,
  dragNewSelection,
  fitStage,
  framePixelAt,
  moveSelection,
  placeTextEditor,
  refitToAspect,
  resizeSelection,
  snapRectAt,
  type Aspect,
  type Handle,
  type Point,
  type Rect,
  type Size,
} from "./geometry";
import { isRecordingMode } from "./keys";

export interface TextEditorState {
  x: number;
  y: number;
  value: string;
  editingId: string | null;
}

export interface QrItem {
  raw: string;
  title?: string;
  wifiPassword?: string | null;
  url?: string | null;
}

type SelectionDrag = { kind: "move" | Handle; pointer: Point; start: Rect } | null;
type AnnotationDrag = { id: string; handle: AnnotationHandle | null; pointer: Point; before: Annotation[] } | null;

export interface PixelCache {
  data: Uint8ClampedArray;
  width: number;
  height: number;
}

export const FITTED_MODES = new Set(["re_annotate", "window_pick"]);
const NOTICE_MS = 2400;

export class OverlayState {
  session: CaptureSession | null = null;
  loaded = false;
  natural: Size = { width: 0, height: 0 };
  source: CanvasImageSource | null = null;
  pixelCache: PixelCache | null = null;
  viewport: Size = { width: 1, height: 1 };
  dpr = 1;
  stage: Rect = { x: 0, y: 0, width: 1, height: 1 };
  selection: Rect | null = null;
  dragNew: Point | null = null;
  selectionDrag: SelectionDrag = null;
  annotationDrag: AnnotationDrag = null;
  aspect: Aspect = "free";
  hoverSnap: Rect | null = null;
  cursor: Point | null = null;
  sample: Sample = makeSample(15, 23, 42);
  colorFormat: ColorFormat = "hex";
  continuousPick = false;
  historyList: CaptureHistoryEntry[] = [];
  historyIndex = -1;
  availableDisplays: DisplayInfo[] = [];
  busy = false;
  switchingDisplay = false;
  loadingHistory = false;
  uploading = false;
  scanningQr = false;
  notice = "";
  settings: AppSettings = defaultAppSettings();
  history = new AnnotationHistory(80);
  draft: Annotation | null = null;
  selectedId: string | null = null;
  tool: ToolId = "select";
  color = "#EF4444";
  strokeWidth = 4;
  textBackground = "transparent";
  shapesFilled = false;
  textEditor: TextEditorState | null = null;
  qrResult: QrItem[] | null = null;
  /** The beautify panel is open and its working copy applies to the actions. */
  beautifyActive = false;
  beautify: BeautifyConfig = defaultBeautifyConfig();
  redacting = false;
  /** Stores the panel's changes; set by whoever owns the settings commands (the controller). */
  saveBeautify: (config: BeautifyConfig) => void = () => {};
  /** Pixel readers used by sampling; the view supplies one that reads the source canvas. */
  readPixels: (() => PixelCache | null) | null = null;
  private noticeTimer: ReturnType<typeof setTimeout> | null = null;
  private listeners = new Set<() => void>();

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  changed(): void {
    for (const l of this.listeners) l();
  }

  get annotations(): Annotation[] {
    return this.history.current;
  }

  get mode(): string {
    return this.session?.mode ?? "standard";
  }

  get fullDisplay(): boolean {
    return !FITTED_MODES.has(this.mode);
  }

  showNotice(text: string): void {
    this.notice = text;
    if (this.noticeTimer) clearTimeout(this.noticeTimer);
    this.noticeTimer = setTimeout(() => {
      this.notice = "";
      this.noticeTimer = null;
      this.changed();
    }, NOTICE_MS);
    this.changed();
  }

  dispose(): void {
    if (this.noticeTimer) clearTimeout(this.noticeTimer);
    this.listeners.clear();
  }

  applySettings(settings: AppSettings, keepColorFormat = false): void {
    this.settings = settings;
    if (!this.beautifyActive && settings.beautifyConfig) this.beautify = settings.beautifyConfig;
    if (!keepColorFormat) this.colorFormat = asColorFormat(settings.eyedropperDefaultFormat);
    this.applyToolStyle(this.tool);
  }

  applyToolStyle(tool: ToolId): void {
    const style = toolStyle(tool, this.settings.toolStyles);
    this.color = style.color;
    this.strokeWidth = style.strokeWidth;
    if (tool === "text") this.textBackground = normalizeBackground(style.backgroundColor);
  }

  // Clears everything a session carries before a new one is shown.
  resetForSession(session: CaptureSession | null): void {
    this.session = session;
    this.loaded = false;
    this.pixelCache = null;
    this.source = null;
    // The reader holds the last frame's decoded image and its read-back canvas: kept, they would
    // stay in the page's memory for as long as the overlay waits hidden for the next capture.
    this.readPixels = null;
    this.selection = null;
    this.dragNew = null;
    this.selectionDrag = null;
    this.annotationDrag = null;
    this.hoverSnap = null;
    this.history.reset();
    this.draft = null;
    this.selectedId = null;
    this.textEditor = null;
    this.qrResult = null;
    this.beautifyActive = false;
    this.tool = "select";
    this.applyToolStyle("select");
    this.colorFormat = asColorFormat(this.settings.eyedropperDefaultFormat);
    this.dpr = (typeof window !== "undefined" && window.devicePixelRatio) || session?.scaleFactor || 1;
    if (session && session.availableDisplays.length > 0) this.availableDisplays = session.availableDisplays;
  }

  // Called once the frame image is drawn into the source canvas.
  frameLoaded(source: CanvasImageSource, natural: Size): void {
    this.source = source;
    this.natural = natural;
    if (this.fullDisplay) {
      this.dpr = natural.width / this.viewport.width;
      this.stage = { x: 0, y: 0, width: this.viewport.width, height: this.viewport.height };
    } else {
      this.stage = fitStage(natural, this.dpr, this.viewport);
      this.selection = { ...this.stage };
    }
    const keepCache = this.mode === "eyedropper" || ((this.mode === "standard" || this.mode === "re_annotate") && this.settings.showMagnifier);
    this.loaded = true;
    if (keepCache) this.buildPixelCacheSoon();
    this.changed();
  }

  // Reading the whole frame back takes tens of milliseconds on a large display: it waits until the
  // frame has been painted (the frame after this one), and sampling before then builds it itself.
  private buildPixelCacheSoon(): void {
    const session = this.session;
    const nextFrame = typeof requestAnimationFrame === "function" ? requestAnimationFrame : (fn: () => void) => setTimeout(fn, 0);
    nextFrame(() =>
      setTimeout(() => {
        if (this.session !== session || !this.loaded || this.pixelCache) return;
        this.ensurePixelCache();
        this.resample();
        this.changed();
      }, 0),
    );
  }

  resize(viewport: Size): void {
    this.viewport = viewport;
    if (!this.loaded) return;
    if (this.fullDisplay) {
      this.dpr = this.natural.width / viewport.width;
      this.stage = { x: 0, y: 0, width: viewport.width, height: viewport.height };
    } else {
      this.dpr = (typeof window !== "undefined" && window.devicePixelRatio) || this.session?.scaleFactor || 1;
      this.stage = fitStage(this.natural, this.dpr, viewport);
    }
    this.changed();
  }

  ensurePixelCache(): PixelCache | null {
    if (!this.pixelCache && this.readPixels) this.pixelCache = this.readPixels();
    return this.pixelCache;
  }

  get frameRect(): Rect {
    if (this.loaded) return { x: 0, y: 0, width: this.natural.width, height: this.natural.height };
    return { x: 0, y: 0, width: this.session?.screenWidthPx ?? 1, height: this.session?.screenHeightPx ?? 1 };
  }

  resample(): void {
    if (!this.loaded || !this.cursor) return;
    const wanted = this.settings.showMagnifier || this.mode === "eyedropper" || this.tool === "eraser";
    const cache = this.pixelCache ?? (wanted ? this.ensurePixelCache() : null);
    if (!cache) return;
    const p = framePixelAt(this.cursor, this.stage, cache);
    const i = (p.y * cache.width + p.x) * 4;
    this.sample = makeSample(cache.data[i], cache.data[i + 1], cache.data[i + 2]);
  }

  updateHover(): void {
    if (this.dragNew) return; // the hover rectangle under the press is what a plain click selects
    if (this.selection || this.mode === "eyedropper" || !this.cursor) {
      this.hoverSnap = null;
      return;
    }
    this.hoverSnap = snapRectAt(this.session, this.cursor, this.dpr, this.settings.enableSmartSnap);
  }

  pointerMoved(p: Point, shift: boolean): void {
    this.cursor = p;
    if (this.dragNew) this.selection = dragNewSelection(this.dragNew, p, this.aspect, this.viewport);
    else if (this.selectionDrag) this.dragSelection(p);
    else if (this.annotationDrag) this.dragAnnotation(p);
    else if (this.draft) this.extendDraft(p, shift);
    this.updateHover();
    this.resample();
    this.changed();
  }

  private dragSelection(p: Point): void {
    const d = this.selectionDrag!;
    const delta = { x: p.x - d.pointer.x, y: p.y - d.pointer.y };
    this.selection =
      d.kind === "move" ? moveSelection(d.start, delta, this.viewport) : resizeSelection(d.start, d.kind, delta, this.aspect, this.viewport);
  }

  private dragAnnotation(p: Point): void {
    const d = this.annotationDrag!;
    const original = d.before.find((a) => a.id === d.id);
    if (!original) return;
    const moved = d.handle ? dragAnnotationHandle(original, d.handle, p) : moveAnnotation(original, p.x - d.pointer.x, p.y - d.pointer.y);
    this.history.current = this.history.current.map((a) => (a.id === d.id ? moved : a));
  }

  private extendDraft(p: Point, shift: boolean): void {
    const d = this.draft!;
    if (d.tool === "pen" || d.tool === "highlight") {
      d.points.push({ x: p.x, y: p.y });
      d.endX = p.x;
      d.endY = p.y;
      return;
    }
    const end = shift ? constrainEnd(d.tool, { x: d.startX, y: d.startY }, p) : p;
    d.endX = end.x;
    d.endY = end.y;
  }

  startNewSelection(p: Point): void {
    this.dragNew = p;
    this.selection = null;
    this.hoverSnap = this.hoverSnap ?? null;
    this.changed();
  }

  startSelectionDrag(kind: "move" | Handle, p: Point): void {
    if (!this.selection) return;
    this.selectionDrag = { kind, pointer: p, start: { ...this.selection } };
    this.changed();
  }

  dropSelectionAndAnnotations(): void {
    this.selectedId = null;
    this.qrResult = null;
    this.beautifyActive = false;
    this.history.commit([]);
    this.history.reset();
    this.selection = null;
  }

  toggleBeautify(): void {
    if (this.beautifyActive) return this.closeBeautify();
    this.beautify = this.settings.beautifyConfig ?? defaultBeautifyConfig();
    this.beautifyActive = true;
    this.changed();
  }

  closeBeautify(): void {
    this.beautifyActive = false;
    this.changed();
  }

  // A panel change: shown at once, stored with the record switched on.
  updateBeautify(patch: Partial<BeautifyConfig>): void {
    this.beautify = { ...this.beautify, ...patch, enabled: true };
    this.saveBeautify(this.beautify);
    this.changed();
  }

  // Adds annotations as one undo step.
  addAnnotations(list: Annotation[]): void {
    if (list.length === 0) return;
    this.history.commit([...this.annotations, ...list]);
    this.selectedId = null;
    this.changed();
  }

  // A press inside the selection with the current tool. Returns true when the text editor opened.
  pressWithTool(p: Point): "text" | null {
    if (this.tool === "select") {
      const hit = hitTest(this.annotations, p, this.selectedId);
      if (hit) {
        this.selectedId = hit.id;
        this.annotationDrag = { id: hit.id, handle: hit.handle, pointer: p, before: cloneList(this.annotations) };
      } else {
        this.selectedId = null;
        this.startSelectionDrag("move", p);
      }
      this.changed();
      return null;
    }
    if (this.tool === "text") {
      const hit = hitTest(this.annotations, p, null);
      const target = hit ? this.annotations.find((a) => a.id === hit.id && a.tool === "text") : undefined;
      this.textEditor = target
        ? { x: target.startX, y: target.startY, value: target.text ?? "", editingId: target.id }
        : { x: p.x, y: p.y, value: "", editingId: null };
      this.changed();
      return "text";
    }
    const base = this.newAnnotation(this.tool, p);
    if (this.tool === "stepNumber") {
      base.stepNumber = nextStepNumber(this.annotations);
      this.history.commit([...this.annotations, base]);
      this.selectedId = base.id;
    } else {
      if (this.tool === "pen" || this.tool === "highlight") base.points = [{ x: p.x, y: p.y }];
      if (this.tool === "rect" || this.tool === "ellipse") base.filled = this.shapesFilled;
      this.draft = base;
    }
    this.changed();
    return null;
  }

  private newAnnotation(tool: ToolId, p: Point): Annotation {
    return {
      id: newAnnotationId(),
      tool: tool as Annotation["tool"],
      color: this.color,
      strokeWidth: this.strokeWidth,
      startX: p.x,
      startY: p.y,
      endX: p.x,
      endY: p.y,
      points: [],
    };
  }

  // Ends whichever drag is running. Returns "selected" when a new selection was just made.
  release(): "selected" | null {
    if (this.dragNew) {
      this.dragNew = null;
      const sel = this.selection;
      if (!sel || (sel.width < 8 && sel.height < 8)) this.selection = this.hoverSnap ? { ...this.hoverSnap } : null;
      this.hoverSnap = null;
      this.changed();
      return this.selection ? "selected" : null;
    }
    if (this.annotationDrag) {
      const { before } = this.annotationDrag;
      const after = this.history.current;
      this.annotationDrag = null;
      if (JSON.stringify(before) !== JSON.stringify(after)) {
        this.history.current = before;
        this.history.commit(after);
      }
    }
    this.selectionDrag = null;
    if (this.draft) {
      const d = this.draft;
      this.draft = null;
      if (keepsDraft(d)) {
        this.history.commit([...this.annotations, d]);
        this.selectedId = d.id;
      }
    }
    this.changed();
    return null;
  }

  commitText(): void {
    const editor = this.textEditor;
    if (!editor) return;
    this.textEditor = null;
    const text = editor.value.trim();
    const fontSize = Math.max(15, this.strokeWidth * 3 + 10);
    // The text lands where the editor showed it, which differs from the click only near an edge.
    const at = placeTextEditor(editor, this.viewport).text;
    if (editor.editingId) {
      const id = editor.editingId;
      const next =
        text === ""
          ? this.annotations.filter((a) => a.id !== id)
          : this.annotations.map((a) =>
              a.id === id
                ? { ...moveAnnotation(a, at.x - a.startX, at.y - a.startY), text, color: this.color, strokeWidth: this.strokeWidth, fontSize, backgroundColor: this.textBackground }
                : a,
            );
      this.history.commit(next);
    } else if (text !== "") {
      const a: Annotation = {
        ...this.newAnnotation("text", at),
        endX: at.x + 120,
        endY: at.y + 32,
        text,
        fontSize,
        backgroundColor: this.textBackground,
      };
      this.history.commit([...this.annotations, a]);
      this.selectedId = a.id;
    }
    this.changed();
  }

  cancelText(): void {
    this.textEditor = null;
    this.changed();
  }

  chooseTool(tool: ToolId): void {
    if (this.textEditor && tool !== "text") this.commitText();
    if (tool === "text" && this.textEditor) return;
    this.tool = tool;
    this.applyToolStyle(tool);
    if (tool === "text") this.showNotice("文字标注模式：在选区内点击即可输入（Enter 确认 · Shift+Enter 换行）");
    else if (tool === "eraser") this.showNotice("智能擦除：拖拽框选抹除原文字（自动吸取周围背景色），再按 T 键即可原地改字");
    else if (tool === "loupe") this.showNotice("2× 局部放大镜：拖拽绘制圆形细节放大镜（按住 Shift 锁定正圆）");
    this.changed();
  }

  // Applies a style change to the selected annotation as one undo step.
  restyleSelected(change: Partial<Pick<Annotation, "color" | "strokeWidth" | "backgroundColor" | "filled">>): void {
    if (this.tool !== "select" || !this.selectedId || this.textEditor) return;
    const target = this.annotations.find((a) => a.id === this.selectedId);
    if (!target) return;
    const next: Annotation = { ...target, points: target.points.map((p) => ({ ...p })) };
    if (change.color !== undefined) next.color = change.color;
    if (change.strokeWidth !== undefined) {
      next.strokeWidth = change.strokeWidth;
      if (next.tool === "text") next.fontSize = Math.max(15, change.strokeWidth * 3 + 10);
    }
    if (change.backgroundColor !== undefined && next.tool === "text") next.backgroundColor = change.backgroundColor;
    if (change.filled !== undefined && (next.tool === "rect" || next.tool === "ellipse")) next.filled = change.filled;
    this.history.commit(this.annotations.map((a) => (a.id === target.id ? next : a)));
  }

  toggleFilled(): void {
    this.shapesFilled = !this.shapesFilled;
    if (this.tool === "select" && this.selectedId) this.restyleSelected({ filled: this.shapesFilled });
    else {
      const target = this.annotations.find((a) => a.id === this.selectedId && (a.tool === "rect" || a.tool === "ellipse"));
      if (target) this.history.commit(this.annotations.map((a) => (a === target ? { ...a, filled: this.shapesFilled } : a)));
    }
    this.showNotice(this.shapesFilled ? "图形样式：半透明实心填充" : "图形样式：空心边框");
  }

  clearAnnotations(): void {
    if (this.annotations.length === 0) return;
    this.history.commit([]);
    this.selectedId = null;
    this.showNotice("已清空全部标注（Ctrl+Z 可撤销）");
  }

  deleteSelectedAnnotation(): void {
    if (!this.selectedId) return;
    const id = this.selectedId;
    this.history.commit(this.annotations.filter((a) => a.id !== id));
    this.selectedId = null;
    this.changed();
  }

  undo(): void {
    if (this.history.undo()) this.selectedId = null;
    this.changed();
  }

  redo(): void {
    if (this.history.redo()) this.selectedId = null;
    this.changed();
  }

  selectAll(): void {
    this.selection = { ...this.stage };
    this.hoverSnap = null;
    if (isRecordingMode(this.mode)) this.showNotice("已全选当前显示器，请点击「确认开始录屏」或按 Enter 开始录制");
    this.changed();
  }

  setAspect(aspect: Aspect): void {
    this.aspect = aspect;
    if (this.selection) this.selection = refitToAspect(this.selection, aspect, this.viewport);
    this.changed();
  }

  moveCursorBy(dx: number, dy: number): void {
    const c = this.cursor ?? { x: this.viewport.width / 2, y: this.viewport.height / 2 };
    this.cursor = {
      x: Math.min(this.viewport.width - 1, Math.max(0, c.x + dx)),
      y: Math.min(this.viewport.height - 1, Math.max(0, c.y + dy)),
    };
    this.resample();
    this.updateHover();
    this.changed();
  }

  nudgeSelection(kind: "move" | "resize" | "edge", dx: number, dy: number): void {
    const s = this.selection;
    if (!s) return;
    const vw = this.viewport.width;
    const vh = this.viewport.height;
    if (kind === "move") this.selection = moveSelection(s, { x: dx, y: dy }, this.viewport);
    else if (kind === "resize") {
      this.selection = {
        ...s,
        width: Math.min(vw - s.x, Math.max(16, s.width + dx)),
        height: Math.min(vh - s.y, Math.max(16, s.height + dy)),
      };
    } else {
      const right = s.x + s.width;
      const bottom = s.y + s.height;
      const x = Math.min(right - 16, Math.max(0, s.x + dx));
      const y = Math.min(bottom - 16, Math.max(0, s.y + dy));
      this.selection = { x, y, width: right - x, height: bottom - y };
    }
    this.changed();
  }

  insideSelection(p: Point): boolean {
    return this.selection !== null && containsPoint(this.selection, p);
  }
}

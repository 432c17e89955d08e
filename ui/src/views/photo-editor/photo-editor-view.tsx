// The "photo-editor" window: the active session's picture edited on a canvas, non-destructively,
// through one edit state; the folder's strip; the panels of the rail; and the actions that send
// the finished pixels to the native side.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { errorText, frameUrl, invokeCommand, isInsideShell, listenEvent, type Unlisten } from "../../client/bridge";
import {
  closePhotoEditor,
  copyEditedPhoto,
  getActivePhotoEditorSession,
  openLocalImageForAnnotation,
  openPhotoInEditor,
  PHOTO_EXPORT_FORMATS,
  pinEditedPhoto,
  saveEditedPhoto,
  uploadEditedPhoto,
  type PhotoEditorSession,
  type PhotoExportFormat,
} from "../../client/commands/photo";
import { runOcrOnBinary } from "../../client/commands/ocr";
import { scanQrOnBinary } from "../../client/commands/qr";
import { copyTextToClipboard, currentWindow, pickImageFile, pickSavePath } from "../../client/shell-services";
import { runSmartAutoRedactBinary } from "../../client/commands/tools";
import { findingsToAnnotations } from "../../shared/annotate/redact";
import {
  autoEnhanced,
  canvasSize,
  cropSize,
  defaultEditState,
  draggedCrop,
  emptyHistory,
  formatFromLabel,
  lookReset,
  outputSize,
  recorded,
  redone,
  resizedTo,
  rotatedBy,
  rotatedSize,
  transformReset,
  undone,
  withCropPreset,
  withResizeEnabled,
  withResizePreset,
  CROP_HANDLES,
  type CropBox,
  type CropHandle,
  type EditHistory,
  type PhotoEditState,
  type Size,
} from "./edit-state";
import { AdjustPanel, AnnotatePanel, CropPanel, DEFAULT_TOOL_SETTINGS, FramePanel, type Edit, type ToolSettings } from "./panels";
import {
  compareFailedText,
  DISCARD_QUESTION,
  EDITOR_NO_FINDINGS_TEXT,
  EDITOR_REDACT_FAILED_PREFIX,
  EDITOR_REDACTING_LABEL,
  editorMosaicStyle,
  editorRedactedText,
  editorTitle,
  exportBaseName,
  FORMAT_DESCRIPTIONS,
  FORMAT_EXTENSIONS,
  FORMAT_LABELS,
  formatBytes,
  PANELS,
  QUALITY_FORMATS,
  siblingPath,
  type PanelId,
} from "./photo-editor-state";
import { useAnnotationPointer, type TextDraft } from "./annotation-pointer";
import { exportPixels, renderEdit, type Layout } from "./render";
import "./photo-editor.css";
import { useArm } from "../../shared/use-arm";

type Phase = { kind: "empty" } | { kind: "loading" } | { kind: "ready" } | { kind: "error"; text: string };

function imageSource(session: PhotoEditorSession): string {
  return `${frameUrl(session.frameId)}?t=${session.openedAt}`;
}

const TOAST_MS = 3000;
const OVERWRITE_ARM_MS = 4500;

function naturalSize(image: HTMLImageElement | null, session: PhotoEditorSession): Size {
  if (image && image.naturalWidth > 0 && image.naturalHeight > 0) return { width: image.naturalWidth, height: image.naturalHeight };
  if (session.width > 0 && session.height > 0) return { width: session.width, height: session.height };
  return { width: 1024, height: 1024 };
}

export function PhotoEditorView() {
  const [session, setSession] = useState<PhotoEditorSession | null>(null);
  const [phase, setPhase] = useState<Phase>({ kind: "loading" });
  const [panel, setPanel] = useState<PanelId>("adjust");
  // ✕ over unsaved changes asks first; a second press within the arm time closes.
  const [closeArmed, armClose] = useArm();
  const [size, setSize] = useState<Size | null>(null);
  const [edit, setEdit] = useState<PhotoEditState>(() => defaultEditState(1920, 1080));
  const [history, setHistory] = useState<EditHistory>(emptyHistory);
  const [tools, setTools] = useState<ToolSettings>(DEFAULT_TOOL_SETTINGS);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [comparing, setComparing] = useState(false);
  const [fit, setFit] = useState(true);
  const [manualZoom, setManualZoom] = useState(1);
  const [stage, setStage] = useState<Size>({ width: 900, height: 640 });
  const [format, setFormat] = useState<PhotoExportFormat>("png");
  const [quality, setQuality] = useState(92);
  const [toHistory, setToHistory] = useState(true);
  const [dirty, setDirty] = useState(false);
  const [busy, setBusy] = useState<string | null>(null);
  const [toast, setToast] = useState("");
  const [armed, setArmed] = useState(false);
  const [dragOver, setDragOver] = useState(false);
  const [textDraft, setTextDraft] = useState<TextDraft | null>(null);
  const imageRef = useRef<HTMLImageElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const stageRef = useRef<HTMLElement>(null);
  const layoutRef = useRef<Layout | null>(null);
  const editRef = useRef(edit);
  editRef.current = edit;
  const busyRef = useRef(false);
  const toastTimer = useRef<number | undefined>(undefined);
  const armTimer = useRef<number | undefined>(undefined);

  const notify = useCallback((text: string) => {
    setToast(text);
    window.clearTimeout(toastTimer.current);
    toastTimer.current = window.setTimeout(() => setToast(""), TOAST_MS);
  }, []);

  const adopt = useCallback((next: PhotoEditorSession | null) => {
    setSession(next);
    setPhase(next ? { kind: "loading" } : { kind: "empty" });
    setSize(null);
    setTextDraft(null);
    setSelectedId(null);
    setHistory(emptyHistory());
    setDirty(false);
    setFit(true);
    setComparing(false);
    setArmed(false);
    if (next) setFormat(formatFromLabel(next.formatLabel));
    const title = editorTitle(next);
    document.title = title;
    if (isInsideShell()) void currentWindow.setTitle(title).catch(() => undefined);
  }, []);

  useEffect(() => {
    let alive = true;
    let unlisten: Unlisten | null = null;
    void getActivePhotoEditorSession().then(
      (s) => alive && adopt(s),
      (e) => alive && setPhase({ kind: "error", text: errorText(e) }),
    );
    listenEvent<PhotoEditorSession | boolean>("photo-editor-updated", (payload) => {
      // The plain true that showing the window sends carries no session.
      if (payload && typeof payload === "object") adopt(payload);
    }).then((stop) => (alive ? (unlisten = stop) : stop()), () => undefined);
    return () => {
      alive = false;
      unlisten?.();
      window.clearTimeout(toastTimer.current);
      window.clearTimeout(armTimer.current);
    };
  }, [adopt]);

  const ready = phase.kind === "ready" && size !== null;

  // ---- edit state and its history ----
  const change = useCallback((next: PhotoEditState, record = true) => {
    if (record) setHistory((h) => recorded(h, editRef.current));
    editRef.current = next;
    setEdit(next);
    setDirty(true);
  }, []);
  const beginDrag = useCallback(() => setHistory((h) => recorded(h, editRef.current)), []);
  const step = (to: { history: EditHistory; state: PhotoEditState } | null) => {
    if (!to) return;
    setHistory(to.history);
    setEdit(to.state);
    setSelectedId(null);
  };
  const undo = () => step(undone(history, edit));
  const redo = () => step(redone(history, edit));

  const onImageLoad = () => {
    if (!session) return;
    const natural = naturalSize(imageRef.current, session);
    setSize(natural);
    const fresh = defaultEditState(natural.width, natural.height);
    editRef.current = fresh;
    setEdit(fresh);
    setPhase({ kind: "ready" });
  };

  // ---- stage size and zoom ----
  useLayoutEffect(() => {
    const el = stageRef.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const measure = () => setStage({ width: Math.max(240, el.clientWidth), height: Math.max(200, el.clientHeight) });
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    measure();
    return () => observer.disconnect();
  }, []);

  const cropView = panel === "crop";
  const shown: Size = size ? (cropView ? rotatedSize(size, edit) : canvasSize(size, edit)) : { width: 1, height: 1 };
  const fitZoom = Math.min(2.5, Math.max(0.05, Math.min(Math.max(120, stage.width - 56) / shown.width, Math.max(120, stage.height - 56) / shown.height)));
  const zoom = fit ? fitZoom : manualZoom;
  const zoomBy = (factor: number) => {
    setManualZoom(Math.min(4, Math.max(0.1, Math.round(zoom * factor * 100) / 100)));
    setFit(false);
  };
  const display: Size = { width: Math.max(1, Math.round(shown.width * zoom)), height: Math.max(1, Math.round(shown.height * zoom)) };

  // ---- preview ----
  useEffect(() => {
    const canvas = canvasRef.current;
    const image = imageRef.current;
    if (!ready || !canvas || !image || !size) return;
    const frame = requestAnimationFrame(() => {
      try {
        layoutRef.current = renderEdit(canvas, image, size, edit, {
          preview: true,
          cropView,
          comparing,
          decorate: true,
          selectedId: panel === "annotate" ? selectedId : null,
        });
      } catch (error) {
        setPhase({ kind: "error", text: `照片加载渲染失败：${errorText(error)}` });
      }
    });
    return () => cancelAnimationFrame(frame);
  }, [ready, size, edit, cropView, comparing, panel, selectedId]);

  // ---- opening ----
  const open = useCallback(async (path: string | null, failure = "打开照片失败") => {
    if (!path) return;
    try {
      adopt(await openPhotoInEditor(path));
    } catch (error) {
      notify(`${failure}：${errorText(error)}`);
    }
  }, [adopt, notify]);
  const openDialog = () => void pickImageFile("选择要打开编辑的照片").then((p) => open(p));

  // ---- actions ----
  const run = async (label: string, work: () => Promise<string>, failure: string) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(label);
    try {
      notify(await work());
    } catch (error) {
      notify(`${failure}${errorText(error)}`);
    } finally {
      busyRef.current = false;
      setBusy(null);
    }
  };
  const pixels = () => exportPixels(ready ? imageRef.current : null, size, editRef.current, true);
  const title = () => session?.fileName || "Photo";

  const save = (mode: "dialog" | "folder" | "overwrite") => {
    const labels = {
      dialog: ["正在导出保存…", "导出失败："],
      folder: ["正在保存到图片目录…", "保存失败："],
      overwrite: ["正在安全写入原图…", "覆盖保存失败："],
    }[mode];
    const chosen = mode === "overwrite" && session ? formatFromLabel(session.formatLabel) : format;
    void run(labels[0], async () => {
      const out = pixels();
      let targetPath: string | null = null;
      if (mode === "dialog") {
        const ext = FORMAT_EXTENSIONS[chosen];
        const base = session ? exportBaseName(session.fileName) : "Corvane_Photo_edited";
        targetPath = await pickSavePath(`${base}.${ext}`, `${FORMAT_LABELS[chosen]} 文件`, [ext]);
        if (!targetPath) return "已取消保存";
      }
      const path = await saveEditedPhoto(
        {
          title: title(),
          sourcePath: session?.sourcePath ?? null,
          format: chosen,
          targetPath,
          width: out.width,
          height: out.height,
          pixelFormat: "rgba8",
          quality,
          overwriteOriginal: mode === "overwrite",
          saveToHistory: toHistory,
        },
        out,
      );
      setDirty(false);
      return { dialog: `已保存至 ${path}`, folder: `已保存到默认目录：${path}`, overwrite: `已安全更新原文件：${path}` }[mode];
    }, labels[1]);
  };

  const overwrite = () => {
    if (!session?.canOverwriteOriginal || !session.sourcePath) return;
    if (!armed) {
      setArmed(true);
      notify("再次点击「确认覆盖原图」将直接更新源文件");
      window.clearTimeout(armTimer.current);
      armTimer.current = window.setTimeout(() => setArmed(false), OVERWRITE_ARM_MS);
      return;
    }
    window.clearTimeout(armTimer.current);
    setArmed(false);
    save("overwrite");
  };

  const copy = () =>
    void run("正在复制到剪贴板…", async () => {
      const out = pixels();
      await copyEditedPhoto(out);
      return `已复制 ${out.width}×${out.height} 高清图片到剪贴板`;
    }, "复制失败：");
  const pin = () =>
    void run("正在创建置顶贴图…", async () => (await pinEditedPhoto(pixels()), "已将编辑结果置顶贴图到桌面"), "置顶贴图失败：");
  const upload = () =>
    void run("正在上传云盘 / 图床…", async () => `已上传并复制外链：${(await uploadEditedPhoto(pixels(), title())).url}`, "上传失败：");
  const toAnnotationCanvas = async () => {
    if (!session?.sourcePath) return;
    try {
      await openLocalImageForAnnotation(session.sourcePath);
    } catch (error) {
      notify(`打开截图标注画布失败：${errorText(error)}`);
    }
  };
  // The image as opened: its file when it has one, else its frame.
  const openCompare = async () => {
    if (!session) return;
    const left = session.sourcePath ? { leftSourceKind: "file", leftSourceId: session.sourcePath } : { leftSourceKind: "frame", leftSourceId: session.frameId };
    await invokeCommand("open_split_compare", { ...left, rightSourceKind: null, rightSourceId: null, mode: "curtain" }).catch((e: unknown) =>
      notify(compareFailedText(errorText(e))),
    );
  };
  // Scanned without frame and watermark, so the findings are in the annotations' own pixels; all of
  // them land as one undo step, and the annotate panel opens to adjust them.
  const redact = () =>
    void run(EDITOR_REDACTING_LABEL, async () => {
      const out = exportPixels(ready ? imageRef.current : null, size, editRef.current, false);
      const findings = await runSmartAutoRedactBinary(out.width, out.height, out.rgba);
      if (findings.length === 0) return EDITOR_NO_FINDINGS_TEXT;
      const whole = { x: 0, y: 0, width: out.width, height: out.height };
      const added = findingsToAnnotations(findings, whole, out, whole, Date.now(), editorMosaicStyle(tools.mosaicBlockSize));
      change({ ...editRef.current, annotations: [...editRef.current.annotations, ...added] });
      setPanel("annotate");
      return editorRedactedText(added.length);
    }, EDITOR_REDACT_FAILED_PREFIX);
  // The picture as edited, without frame and watermark; the first code found goes to the clipboard.
  const recognise = () =>
    void run("正在离线识字…", async () => {
      const out = exportPixels(ready ? imageRef.current : null, size, editRef.current, false);
      await runOcrOnBinary(out.width, out.height, out.rgba);
      return "离线 OCR 识字完成，已打开结果窗口";
    }, "离线识字失败：");
  const scanQr = () =>
    void run("正在离线扫码…", async () => {
      const out = exportPixels(ready ? imageRef.current : null, size, editRef.current, false);
      const first = (await scanQrOnBinary(out.width, out.height, out.rgba))?.items?.[0]?.rawValue.trim();
      if (!first) return "当前照片中未检测到二维码";
      await copyTextToClipboard(first);
      return `已识别二维码并复制：${[...first].slice(0, 64).join("")}`;
    }, "离线扫码失败：");

  // ---- annotations ----
  const deleteSelected = () => {
    if (!selectedId) return;
    change({ ...edit, annotations: edit.annotations.filter((a) => a.id !== selectedId) });
    setSelectedId(null);
  };
  const pointer = useAnnotationPointer({
    active: ready && panel === "annotate" && !comparing,
    canvasRef,
    layoutRef,
    stageRef,
    editRef,
    tools,
    selectedId,
    setSelectedId,
    change,
    beginDrag,
    setEditLive: (next) => {
      editRef.current = next;
      setEdit(next);
    },
    openText: setTextDraft,
  });

  // ---- crop box ----
  const cropDrag = useRef<{ handle: CropHandle; x: number; y: number; start: CropBox; recorded: boolean } | null>(null);
  const onCropDown = (handle: CropHandle) => (e: PointerEvent) => {
    e.stopPropagation();
    e.preventDefault();
    cropDrag.current = { handle, x: e.clientX, y: e.clientY, start: { ...edit.transform.crop }, recorded: false };
  };
  useEffect(() => {
    const move = (e: PointerEvent) => {
      const drag = cropDrag.current;
      if (!drag || !size) return;
      const s = editRef.current;
      const box = draggedCrop(drag.start, drag.handle, (e.clientX - drag.x) / display.width, (e.clientY - drag.y) / display.height, s.transform.aspectPreset, rotatedSize(size, s));
      const next = { ...s, transform: { ...s.transform, crop: box } };
      if (!s.transform.resizeEnabled) {
        const c = cropSize(size, next);
        next.transform.resizeWidth = c.width;
        next.transform.resizeHeight = c.height;
      }
      change(next, !drag.recorded);
      drag.recorded = true;
    };
    const up = () => (cropDrag.current = null);
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
  }, [size, display.width, display.height, change]);

  // ---- keyboard ----
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.target as HTMLElement | null)?.closest?.("input, select, textarea")) return;
      const ctrl = e.ctrlKey || e.metaKey;
      const key = e.key.toLowerCase();
      if (ctrl && key === "z") (e.shiftKey ? redo : undo)();
      else if (ctrl && key === "y") redo();
      else if (ctrl && key === "s") ready && save("dialog");
      else if (ctrl && key === "c") ready && copy();
      else if (ctrl && key === "o") openDialog();
      else if (ctrl && key === "0") setFit(true);
      else if (ctrl && key === "1") (setManualZoom(1), setFit(false));
      else if (e.key === "\\") setComparing((c) => !c);
      else if ((e.key === "Delete" || e.key === "Backspace") && panel === "annotate") deleteSelected();
      else if (e.key === "ArrowLeft") void open(siblingPath(session, -1));
      else if (e.key === "ArrowRight") void open(siblingPath(session, 1));
      else return;
      e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  const onWheel = (e: WheelEvent) => {
    if (!e.ctrlKey && !e.metaKey) return;
    e.preventDefault();
    zoomBy(e.deltaY < 0 ? 1.14 : 0.88);
  };

  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    setDragOver(false);
    const file = e.dataTransfer?.files?.[0] as (File & { path?: string }) | undefined;
    if (file?.path) void open(file.path, "切换照片失败");
  };

  const editProps: Edit = { state: edit, image: size, disabled: !ready, change, beginDrag, notify };
  const output = size ? outputSize(size, edit) : null;
  const exported = size ? canvasSize(size, edit) : null;
  const crop = edit.transform.crop;

  return (
    <div
      class="pe-root"
      onDragEnter={(e) => (e.preventDefault(), setDragOver(true))}
      onDragOver={(e) => e.preventDefault()}
      onDragLeave={(e) => e.currentTarget === e.target && setDragOver(false)}
      onDrop={onDrop}
    >
      <header class="pe-top">
        <button type="button" class="btn" onClick={openDialog}>打开照片</button>
        {session && session.siblings.length > 1 && (
          <span class="pe-nav">
            <button type="button" class="btn-icon" aria-label="上一张" disabled={!siblingPath(session, -1)} onClick={() => void open(siblingPath(session, -1))}>←</button>
            <span class="pe-counter">{session.currentSiblingIndex + 1} / {session.siblings.length}</span>
            <button type="button" class="btn-icon" aria-label="下一张" disabled={!siblingPath(session, 1)} onClick={() => void open(siblingPath(session, 1))}>→</button>
          </span>
        )}
        {session && (
          <span class="pe-file">
            <strong class="pe-name selectable" title={session.sourcePath ?? undefined}>{session.fileName}</strong>
            <span class="pe-meta">
              {session.formatLabel}
              {output ? ` · ${output.width}×${output.height}` : ""}
              {session.fileSizeBytes > 0 ? ` · ${formatBytes(session.fileSizeBytes)}` : ""}
            </span>
            {session.exifOrientation > 1 && <span class="pe-badge" title="已根据 EXIF 方向信息自动摆正">EXIF 已矫正</span>}
            {dirty && <span class="pe-badge is-dirty">未保存修改</span>}
          </span>
        )}
        <span class="pe-spacer" />
        <button type="button" class="btn-icon" aria-label="缩小" disabled={!ready} onClick={() => zoomBy(0.85)}>−</button>
        <button type="button" class="btn pe-zoom" disabled={!ready} onClick={() => (fit ? (setManualZoom(1), setFit(false)) : setFit(true))}>{Math.round(zoom * 100)}%</button>
        <button type="button" class="btn-icon" aria-label="放大" disabled={!ready} onClick={() => zoomBy(1.18)}>+</button>
        <button type="button" class="btn" title="撤销 (Ctrl+Z)" disabled={!ready || history.undo.length === 0} onClick={undo}>撤销</button>
        <button type="button" class="btn" title="重做 (Ctrl+Shift+Z)" disabled={!ready || history.redo.length === 0} onClick={redo}>重做</button>
        <button type="button" class={`btn${comparing ? " active" : ""}`} title="对比原图与当前效果 (快捷键 \)" disabled={!ready} onClick={() => setComparing((c) => !c)}>原图对比</button>
        <span class="pe-spacer" />
        <button type="button" class="btn" title="复制编辑后图片到剪贴板 (Ctrl+C)" disabled={!ready} onClick={copy}>复制</button>
        <button type="button" class="btn" disabled={!ready} onClick={pin}>贴图</button>
        <button type="button" class="btn btn-primary" title="另存为新文件 (Ctrl+S)" disabled={!ready} onClick={() => save("dialog")}>导出保存</button>
        {closeArmed ? (
          <button type="button" class="btn btn-danger pe-discard" onClick={() => void closePhotoEditor().catch(() => undefined)}>{DISCARD_QUESTION}</button>
        ) : (
          <button type="button" class="btn-icon" aria-label="关闭" onClick={() => (dirty ? armClose() : void closePhotoEditor().catch(() => undefined))}>✕</button>
        )}
      </header>
      <div class="pe-body">
        <nav class="pe-rail" aria-label="编辑面板">
          {PANELS.map((p) => (
            <button type="button" key={p.id} class={`pe-rail-item${panel === p.id ? " active" : ""}`} onClick={() => setPanel(p.id)}>
              {p.label}
            </button>
          ))}
        </nav>
        <main class="pe-stage" ref={stageRef} onWheel={onWheel}>
          {phase.kind === "empty" && (
            <div class="pe-state">
              <h2>全格式照片编辑工作台</h2>
              <p class="pe-hint">拖入任意常见照片，或点击下方按钮打开：支持 JPG / PNG / HEIC / HEIF / WebP / AVIF / BMP / GIF / TIFF / ICO / SVG / PSD 及常见相机 RAW。</p>
              <button type="button" class="btn btn-primary" onClick={openDialog}>选择本地照片</button>
            </div>
          )}
          {phase.kind === "error" && (
            <div class="pe-state is-error">
              <p>{phase.text}</p>
              <button type="button" class="btn" onClick={openDialog}>重新选择照片</button>
            </div>
          )}
          {phase.kind === "loading" && session && (
            <div class="pe-state">
              <p>正在解码照片并自动校正方向…</p>
              <p class="pe-hint">支持 JPG / PNG / HEIC / WebP / AVIF / BMP / GIF / TIFF / RAW / PSD / SVG</p>
            </div>
          )}
          {session && phase.kind !== "error" && (
            <img
              ref={imageRef}
              key={session.sessionId}
              class="pe-image"
              alt={session.fileName}
              src={imageSource(session)}
              onLoad={onImageLoad}
              onError={() => setPhase({ kind: "error", text: "照片加载渲染失败：无法解码图片流" })}
            />
          )}
          {ready && (
            <div class="pe-canvas-box" style={{ width: `${display.width}px`, height: `${display.height}px` }}>
              <canvas
                ref={canvasRef}
                class={`pe-canvas${panel === "annotate" && !comparing ? " is-drawing" : ""}`}
                style={{ width: `${display.width}px`, height: `${display.height}px` }}
                {...pointer.handlers}
              />
              {cropView && !comparing && (
                <div class="pe-crop" style={{ left: `${crop.x * 100}%`, top: `${crop.y * 100}%`, width: `${crop.w * 100}%`, height: `${crop.h * 100}%` }}
                  onPointerDown={onCropDown("move")}>
                  {CROP_HANDLES.map((h) => (
                    <span key={h} class={`pe-crop-handle h-${h}`} data-handle={h} onPointerDown={onCropDown(h)} />
                  ))}
                  {size && <span class="pe-crop-size">{cropSize(size, edit).width} × {cropSize(size, edit).height} px</span>}
                </div>
              )}
              {comparing && <span class="pe-compare-badge">原图预览（按 \ 返回编辑效果）</span>}
            </div>
          )}
          {textDraft && (
            <div class="pe-text-editor" style={{ left: `${textDraft.left}px`, top: `${textDraft.top}px` }}>
              <textarea
                autoFocus
                placeholder="输入标注文字（Ctrl+Enter 确认，Esc 取消）"
                value={textDraft.value}
                onInput={(e) => setTextDraft({ ...textDraft, value: (e.target as HTMLTextAreaElement).value })}
                onKeyDown={(e) => {
                  if (e.key === "Escape") setTextDraft(null);
                  else if (e.key === "Enter" && (!e.shiftKey || e.ctrlKey)) (e.preventDefault(), pointer.confirmText(textDraft), setTextDraft(null));
                }}
              />
              <div class="pe-text-actions">
                <button type="button" class="btn" onClick={() => setTextDraft(null)}>取消</button>
                <button type="button" class="btn btn-primary" onClick={() => (pointer.confirmText(textDraft), setTextDraft(null))}>确认添加</button>
              </div>
            </div>
          )}
          {dragOver && <div class="pe-drop">松开鼠标立即打开编辑该照片</div>}
          {busy && <div class="pe-busy">{busy}</div>}
        </main>
        <aside class="pe-panel" data-panel={panel}>
          {panel === "adjust" && (
            <AdjustPanel edit={editProps}
              onAuto={() => (change(autoEnhanced(edit)), notify("已应用智能光影自动增强"))}
              onReset={() => (change(lookReset(edit)), notify("已重置全部调色与滤镜"))} />
          )}
          {panel === "crop" && size && (
            <CropPanel edit={editProps} act={{
              rotate: (by) => change(rotatedBy(edit, size, by)),
              preset: (id) => change(withCropPreset(edit, size, id)),
              resizeOn: (on) => change(withResizeEnabled(edit, size, on)),
              resizeTo: (axis, v) => change(resizedTo(edit, size, axis, v)),
              resizePreset: (p) => change(withResizePreset(edit, size, p)),
              reset: () => (change(transformReset(edit, size)), notify("已重置旋转、裁剪与尺寸")),
            }} />
          )}
          {panel === "annotate" && (
            <AnnotatePanel edit={editProps} tools={tools} setTools={setTools} selectedId={selectedId}
              onDeleteSelected={deleteSelected}
              onClear={() => (change({ ...edit, annotations: [] }), setSelectedId(null), notify("已清空全部标注"))}
              onOcr={recognise}
              onQr={scanQr}
              onRedact={redact} />
          )}
          {panel === "frame" && <FramePanel edit={editProps} />}
          {panel === "export" && (
            <div class="pe-group">
              <h2>保存、格式转换与分发</h2>
              <dl class="pe-summary">
                <dt>导出分辨率</dt><dd>{exported ? `${exported.width} × ${exported.height}` : "—"}</dd>
                <dt>源文件格式</dt><dd>{session?.formatLabel ?? "—"}</dd>
                <dt>已含标注数</dt><dd>{edit.annotations.length} 项</dd>
              </dl>
              <h3>选择导出目标格式（支持格式互转）</h3>
              <div class="pe-formats">
                {PHOTO_EXPORT_FORMATS.map((f) => (
                  <button type="button" key={f} class={`pe-format${format === f ? " active" : ""}`} disabled={!ready} onClick={() => setFormat(f)}>
                    <strong>{FORMAT_LABELS[f]}</strong>
                    <span>{FORMAT_DESCRIPTIONS[f]}</span>
                  </button>
                ))}
              </div>
              {QUALITY_FORMATS.has(format) && (
                <label class="pe-slider">
                  <span class="pe-slider-head"><span>压缩画质</span><span class="pe-value">{quality}</span></span>
                  <input type="range" min={50} max={100} step={1} value={quality} disabled={!ready} onInput={(e) => setQuality(Number((e.target as HTMLInputElement).value))} />
                </label>
              )}
              <label class="pe-check">
                <input type="checkbox" checked={toHistory} onChange={(e) => setToHistory((e.target as HTMLInputElement).checked)} />
                保存后同步加入历史记录（方便随时检索复用）
              </label>
              <button type="button" class="btn btn-primary" disabled={!ready} onClick={() => save("dialog")}>另存为 {FORMAT_LABELS[format]}… (Ctrl+S)</button>
              <button type="button" class="btn" disabled={!ready} onClick={() => save("folder")}>快捷保存到默认图片目录</button>
              {session?.canOverwriteOriginal && session.sourcePath && (
                <button type="button" class={`btn${armed ? " btn-danger" : ""}`} disabled={!ready} onClick={overwrite}>
                  {armed ? "确认覆盖原图文件（原子写入）" : "保存并覆盖原图"}
                </button>
              )}
              <h3>跨模块快捷分发</h3>
              <button type="button" class="btn" disabled={!ready} onClick={copy}>复制高清图片到剪贴板 (Ctrl+C)</button>
              <button type="button" class="btn" disabled={!ready} onClick={pin}>置顶贴图到桌面</button>
              <button type="button" class="btn" disabled={!ready} onClick={upload}>上传云盘 / NAS 图床并复制链接</button>
              <button type="button" class="btn" disabled={!session} onClick={() => void openCompare()}>打开双图分屏对比</button>
              {session?.sourcePath && <button type="button" class="btn" onClick={() => void toAnnotationCanvas()}>切换到极速截图标注画布</button>}
            </div>
          )}
        </aside>
      </div>
      {session && session.siblings.length > 1 && (
        <footer class="pe-strip" aria-label="同目录照片">
          <span class="pe-strip-head">同目录 ({session.siblings.length})</span>
          {session.siblings.map((s, i) => (
            <button
              type="button"
              key={s.path}
              class={`pe-sibling${i === session.currentSiblingIndex ? " active" : ""}`}
              data-n={`${i + 1}.`}
              onClick={() => i !== session.currentSiblingIndex && void open(s.path)}
            >
              {s.fileName}
            </button>
          ))}
        </footer>
      )}
      {toast && <div class="pe-status" role="status">{toast}</div>}
    </div>
  );
}

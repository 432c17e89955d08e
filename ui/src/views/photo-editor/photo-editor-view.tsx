// The "photo-editor" window: the active session's picture on a stage, the folder's strip, the
// panels on the left rail and the actions that send the finished pixels to the native side.
// An SVG is shown only through an image element, where none of its scripts or handlers run.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { errorText, frameUrl, isInsideShell, listenEvent, type Unlisten } from "../../client/bridge";
import {
  copyEditedPhoto,
  getActivePhotoEditorSession,
  openPhotoInEditor,
  PHOTO_EXPORT_FORMATS,
  pinEditedPhoto,
  saveEditedPhoto,
  type PhotoEditorSession,
  type PhotoExportFormat,
  type RenderedPixels,
} from "../../client/commands/photo";
import { currentWindow, pickImageFile, pickSavePath } from "../../client/shell-services";
import { featureErrorText, notYetOpenText } from "../not-yet-open";
import {
  BUILT_PANELS,
  editorTitle,
  exportBaseName,
  FORMAT_EXTENSIONS,
  FORMAT_LABELS,
  formatBytes,
  NO_TURN,
  outputSize,
  PANELS,
  rotated,
  siblingPath,
  UPLOAD_NOT_YET_OPEN,
  type PanelId,
  type Turn,
} from "./photo-editor-state";
import "./photo-editor.css";

type Phase = { kind: "empty" } | { kind: "loading" } | { kind: "ready" } | { kind: "error"; text: string };

function imageSource(session: PhotoEditorSession): string {
  return session.svgDataUrl ?? `${frameUrl(session.frameId)}?t=${session.openedAt}`;
}

// The picture as shown, turned, at full size, read back as RGBA8.
function renderPixels(image: HTMLImageElement, session: PhotoEditorSession, turn: Turn): RenderedPixels {
  const w = session.svgDataUrl ? session.originalWidth : image.naturalWidth || session.width;
  const h = session.svgDataUrl ? session.originalHeight : image.naturalHeight || session.height;
  const out = outputSize(w, h, turn);
  const canvas = document.createElement("canvas");
  canvas.width = out.width;
  canvas.height = out.height;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("画布不可用");
  ctx.translate(out.width / 2, out.height / 2);
  ctx.rotate((turn.rotate90 * Math.PI) / 180);
  ctx.scale(turn.flipH ? -1 : 1, turn.flipV ? -1 : 1);
  ctx.drawImage(image, -w / 2, -h / 2, w, h);
  const data = ctx.getImageData(0, 0, out.width, out.height).data;
  return { width: out.width, height: out.height, rgba: new Uint8Array(data.buffer, data.byteOffset, data.byteLength) };
}

export function PhotoEditorView() {
  const [session, setSession] = useState<PhotoEditorSession | null>(null);
  const [phase, setPhase] = useState<Phase>({ kind: "loading" });
  const [panel, setPanel] = useState<PanelId>("export");
  const [turn, setTurn] = useState<Turn>(NO_TURN);
  const [format, setFormat] = useState<PhotoExportFormat>("png");
  const [quality, setQuality] = useState(92);
  const [toHistory, setToHistory] = useState(true);
  const [busy, setBusy] = useState<string | null>(null);
  const [notice, setNotice] = useState<string>("");
  const imageRef = useRef<HTMLImageElement>(null);

  const adopt = useCallback((next: PhotoEditorSession | null) => {
    setSession(next);
    setTurn(NO_TURN);
    setPhase(next ? { kind: "loading" } : { kind: "empty" });
    const title = editorTitle(next);
    document.title = title;
    if (isInsideShell()) void currentWindow.setTitle(title).catch(() => undefined);
  }, []);

  useEffect(() => {
    let alive = true;
    let unlisten: Unlisten | null = null;
    const refetch = () =>
      getActivePhotoEditorSession().then(
        (s) => alive && adopt(s),
        (e) => alive && setPhase({ kind: "error", text: errorText(e) }),
      );
    listenEvent<PhotoEditorSession | boolean>("photo-editor-updated", (payload) => {
      if (payload && typeof payload === "object") adopt(payload);
      else void refetch();
    }).then((stop) => (alive ? (unlisten = stop) : stop()), () => undefined);
    void refetch();
    return () => {
      alive = false;
      unlisten?.();
    };
  }, [adopt]);

  const open = useCallback(async (path: string | null) => {
    if (!path) return;
    setBusy("正在载入照片…");
    try {
      adopt(await openPhotoInEditor(path));
    } catch (error) {
      setNotice(`打开照片失败：${featureErrorText("照片编辑", error)}`);
    } finally {
      setBusy(null);
    }
  }, [adopt]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.target as HTMLElement | null)?.closest?.("input, select, textarea")) return;
      if (e.key === "ArrowLeft") void open(siblingPath(session, -1));
      if (e.key === "ArrowRight") void open(siblingPath(session, 1));
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [session, open]);

  const act = async (label: string, run: (pixels: RenderedPixels) => Promise<string>) => {
    const image = imageRef.current;
    if (!session || !image || phase.kind !== "ready") return;
    setBusy(label);
    try {
      setNotice(await run(renderPixels(image, session, turn)));
    } catch (error) {
      setNotice(errorText(error));
    } finally {
      setBusy(null);
    }
  };

  const save = (mode: "dialog" | "folder" | "overwrite") =>
    act("正在保存照片…", async (pixels) => {
      if (!session) return "";
      let targetPath: string | null = null;
      if (mode === "dialog") {
        const ext = FORMAT_EXTENSIONS[format];
        targetPath = await pickSavePath(`${exportBaseName(session.fileName)}.${ext}`, FORMAT_LABELS[format], [ext]);
        if (!targetPath) return "已取消保存";
      }
      const saved = await saveEditedPhoto(
        {
          title: session.fileName || "Photo",
          sourcePath: session.sourcePath,
          format,
          targetPath,
          width: pixels.width,
          height: pixels.height,
          pixelFormat: "rgba8",
          quality,
          overwriteOriginal: mode === "overwrite",
          saveToHistory: toHistory,
        },
        pixels,
      );
      return `已保存：${saved}`;
    });

  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    const file = e.dataTransfer?.files?.[0] as (File & { path?: string }) | undefined;
    if (file?.path) void open(file.path);
  };

  const notYet = (name: string) => setNotice(notYetOpenText(name));

  return (
    <div class="pe-root" onDragOver={(e) => e.preventDefault()} onDrop={onDrop}>
      <header class="pe-top">
        <strong class="pe-name selectable">{session?.fileName ?? "照片编辑"}</strong>
        {session && (
          <span class="pe-meta">
            {session.formatLabel} · {session.originalWidth}×{session.originalHeight}
            {session.fileSizeBytes > 0 ? ` · ${formatBytes(session.fileSizeBytes)}` : ""}
          </span>
        )}
        <span class="pe-spacer" />
        <button type="button" class="btn" onClick={() => void pickImageFile("选择要打开编辑的照片或图片").then(open)}>
          打开照片
        </button>
      </header>
      <div class="pe-body">
        <nav class="pe-rail" aria-label="编辑面板">
          {PANELS.map((p) => (
            <button type="button" key={p.id} class={`pe-rail-item${panel === p.id ? " active" : ""}`} onClick={() => setPanel(p.id)}>
              {p.label}
            </button>
          ))}
        </nav>
        <aside class="pe-panel" data-panel={panel}>
          {!BUILT_PANELS.has(panel) && <p class="pe-hint">{notYetOpenText(PANELS.find((p) => p.id === panel)?.label ?? "")}</p>}
          {panel === "crop" && (
            <div class="pe-group">
              <button type="button" class="btn" onClick={() => setTurn((t) => rotated(t, -90))}>向左旋转 90°</button>
              <button type="button" class="btn" onClick={() => setTurn((t) => rotated(t, 90))}>向右旋转 90°</button>
              <button type="button" class="btn" onClick={() => setTurn((t) => ({ ...t, flipH: !t.flipH }))}>水平翻转</button>
              <button type="button" class="btn" onClick={() => setTurn((t) => ({ ...t, flipV: !t.flipV }))}>垂直翻转</button>
            </div>
          )}
          {panel === "export" && (
            <div class="pe-group">
              <label class="pe-field">
                导出格式
                <select value={format} onChange={(e) => setFormat((e.target as HTMLSelectElement).value as PhotoExportFormat)}>
                  {PHOTO_EXPORT_FORMATS.map((f) => (
                    <option value={f} key={f}>{FORMAT_LABELS[f]}</option>
                  ))}
                </select>
              </label>
              <label class="pe-field">
                JPEG / PDF 质量 {quality}
                <input type="range" min={50} max={100} value={quality} onInput={(e) => setQuality(Number((e.target as HTMLInputElement).value))} />
              </label>
              <label class="pe-check">
                <input type="checkbox" checked={toHistory} onChange={(e) => setToHistory((e.target as HTMLInputElement).checked)} />
                保存后加入截图历史
              </label>
              <button type="button" class="btn btn-primary" disabled={phase.kind !== "ready"} onClick={() => void save("dialog")}>另存为…</button>
              <button type="button" class="btn" disabled={phase.kind !== "ready"} onClick={() => void save("folder")}>保存到图片目录</button>
              <button
                type="button"
                class="btn"
                disabled={phase.kind !== "ready" || !session?.canOverwriteOriginal}
                title={session?.canOverwriteOriginal ? "以原格式覆盖原图" : "此图片无法完整写回原文件，请使用「另存为」"}
                onClick={() => void save("overwrite")}
              >
                覆盖原图
              </button>
              <button type="button" class="btn" disabled={phase.kind !== "ready"} onClick={() => void act("正在复制…", async (p) => `已复制 ${await copyEditedPhoto(p)}`)}>复制</button>
              <button type="button" class="btn" disabled={phase.kind !== "ready"} onClick={() => void act("正在贴图…", async (p) => (await pinEditedPhoto(p), "已贴到桌面"))}>贴图</button>
              <button type="button" class="btn" onClick={() => setNotice(UPLOAD_NOT_YET_OPEN)}>上传云盘 / NAS 图床并复制链接</button>
              <button type="button" class="btn" onClick={() => notYet("OCR 识字")}>OCR 识字</button>
              <button type="button" class="btn" onClick={() => notYet("二维码识别")}>识别二维码</button>
              <button type="button" class="btn" onClick={() => notYet("智能打码")}>智能打码</button>
              <button type="button" class="btn" onClick={() => notYet("分屏对比")}>分屏对比</button>
              <button type="button" class="btn" onClick={() => notYet("极速截图标注画布")}>切换到极速截图标注画布</button>
            </div>
          )}
        </aside>
        <main class="pe-stage">
          {phase.kind === "empty" && (
            <div class="pe-state">
              <p>尚未打开照片</p>
              <p class="pe-hint">拖入图片到此处，或点击右上角「打开照片」</p>
            </div>
          )}
          {phase.kind === "error" && <div class="pe-state is-error">{phase.text}</div>}
          {session && phase.kind !== "error" && (
            <img
              ref={imageRef}
              key={session.sessionId}
              class="pe-image"
              alt={session.fileName}
              src={imageSource(session)}
              style={{ transform: `rotate(${turn.rotate90}deg) scale(${turn.flipH ? -1 : 1}, ${turn.flipV ? -1 : 1})` }}
              onLoad={() => setPhase({ kind: "ready" })}
              onError={() => setPhase({ kind: "error", text: "照片载入失败，请重新打开" })}
            />
          )}
          {phase.kind === "loading" && <div class="pe-state">正在载入照片…</div>}
        </main>
      </div>
      {session && session.siblings.length > 0 && (
        <footer class="pe-strip" aria-label="同目录照片">
          <button type="button" class="btn-icon" aria-label="上一张" disabled={!siblingPath(session, -1)} onClick={() => void open(siblingPath(session, -1))}>←</button>
          {session.siblings.map((s, i) => (
            <button
              type="button"
              key={s.path}
              class={`pe-sibling${i === session.currentSiblingIndex ? " active" : ""}`}
              onClick={() => i !== session.currentSiblingIndex && void open(s.path)}
            >
              {s.fileName}
            </button>
          ))}
          <button type="button" class="btn-icon" aria-label="下一张" disabled={!siblingPath(session, 1)} onClick={() => void open(siblingPath(session, 1))}>→</button>
        </footer>
      )}
      {(busy || notice) && <div class="pe-status" role="status">{busy ?? notice}</div>}
    </div>
  );
}

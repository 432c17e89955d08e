// The scroll HUD: progress of a scrolling capture, its live preview, automatic scrolling, and the
// finishes. It polls the progress while the session captures and re-reads it on every
// "scroll-hud-updated".
import { useEffect, useRef, useState } from "preact/hooks";
import { askSavePath, dragWindowOnPointerDown, frameUrl, getAppSettings, listenEvent, type Unlisten } from "../../client";
import {
  cancelScrollCapture,
  finishScrollCapture,
  getScrollProgress,
  toggleScrollAuto,
  type ScrollCaptureProgress,
  type ScrollFinishAction,
} from "../../client/commands/scroll";
import {
  finishAllowed,
  hudLines,
  initialProgress,
  nextPreviewVersion,
  POLL_MS,
  scrollSaveName,
  shouldPoll,
  WAITING_PREVIEW,
} from "./scroll-state";
import "./scroll-view.css";

export function ScrollView() {
  const [progress, setProgress] = useState<ScrollCaptureProgress>(initialProgress);
  const [previewVersion, setPreviewVersion] = useState(0);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const last = useRef(progress);
  const busyRef = useRef(false);

  const store = (next: ScrollCaptureProgress) => {
    setPreviewVersion((v) => nextPreviewVersion(v, last.current, next));
    last.current = next;
    setProgress(next);
  };

  useEffect(() => {
    let alive = true;
    let unlisten: Unlisten | null = null;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const refresh = async () => {
      if (timer) clearTimeout(timer);
      timer = null;
      try {
        const next = await getScrollProgress();
        if (!alive) return;
        store(next);
        if (shouldPoll(next)) timer = setTimeout(() => void refresh(), POLL_MS);
      } catch (e) {
        if (alive) setError(String(e));
      }
    };
    void refresh();
    listenEvent("scroll-hud-updated", () => {
      setError("");
      void refresh();
    }).then(
      (stop) => (alive ? (unlisten = stop) : stop()),
      () => undefined,
    );
    const noMenu = (e: Event) => e.preventDefault();
    document.addEventListener("contextmenu", noMenu);
    return () => {
      alive = false;
      unlisten?.();
      if (timer) clearTimeout(timer);
      document.removeEventListener("contextmenu", noMenu);
    };
  }, []);

  const finish = async (action: ScrollFinishAction) => {
    if (!finishAllowed(last.current, busyRef.current)) return;
    let target: string | null | undefined;
    if (action === "save") {
      const settings = await getAppSettings();
      const name = scrollSaveName(settings.filenameTemplate, settings.exportFormat);
      target = await askSavePath(settings.autoSaveToDownloadDir, name.baseName, name.extension, name.filterName).catch(
        () => null,
      );
      if (target === null) return;
    }
    busyRef.current = true;
    setBusy(true);
    setError("");
    try {
      await finishScrollCapture(action, target);
    } catch (e) {
      setError(String(e));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const cancel = async () => {
    busyRef.current = true;
    setBusy(true);
    try {
      await cancelScrollCapture();
    } catch (e) {
      setError(String(e));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const toggle = async () => {
    try {
      store(await toggleScrollAuto(!last.current.autoScrollActive));
    } catch (e) {
      setError(String(e));
    }
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        void cancel();
      } else if (e.key === "Enter") {
        e.preventDefault();
        void finish("copy");
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const lines = hudLines(progress);
  const allowed = finishAllowed(progress, busy);
  const onHeaderDown = (e: PointerEvent) => {
    const el = e.target as HTMLElement | null;
    if (el?.closest("button, input")) return;
    dragWindowOnPointerDown(e);
  };
  return (
    <main class="cv-scroll-hud" aria-label="滚动长截图">
      <header class="cv-scroll-header" onPointerDown={onHeaderDown}>
        <span class="cv-scroll-title" data-testid="scroll-title">
          {lines.title}
        </span>
        <button class="cv-scroll-close" title="取消 (Esc)" aria-label="取消" onClick={() => void cancel()}>
          ×
        </button>
      </header>
      <p class="cv-scroll-status" data-testid="scroll-status">
        {lines.status}
      </p>
      <p class="cv-scroll-line" data-testid="scroll-counts">
        {lines.counts}
      </p>
      <p class="cv-scroll-line" data-testid="scroll-output">
        {lines.output}
      </p>
      {lines.sticky ? (
        <p class="cv-scroll-line" data-testid="scroll-sticky">
          {lines.sticky}
        </p>
      ) : null}
      {error && error !== lines.status ? (
        <p class="cv-scroll-error" role="alert" data-testid="scroll-error">
          {error}
        </p>
      ) : null}
      <div class="cv-scroll-preview">
        {progress.previewFrameId ? (
          <img src={`${frameUrl(progress.previewFrameId)}?v=${previewVersion}`} alt="长截图预览" />
        ) : (
          <span class="cv-scroll-waiting">{WAITING_PREVIEW}</span>
        )}
      </div>
      <div class="cv-scroll-actions">
        <button data-testid="scroll-auto" onClick={() => void toggle()}>
          {lines.autoLabel}
        </button>
        <button disabled={!allowed} onClick={() => void finish("annotate")}>
          标注
        </button>
        <button disabled={!allowed} onClick={() => void finish("pin")}>
          贴图
        </button>
        <button disabled={!allowed} title="完成并复制 (Enter)" onClick={() => void finish("copy")}>
          复制
        </button>
        <button class="is-primary" disabled={!allowed} onClick={() => void finish("save")}>
          保存长图
        </button>
      </div>
    </main>
  );
}

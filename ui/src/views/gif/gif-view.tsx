// The gif bar: time, frames and estimated size of the running region GIF recording, with its
// save and cancel buttons. It polls the state every 300 ms while the recording runs and saves on
// its own once the recording has ended by itself (status "encoding").
import { useEffect, useRef, useState } from "preact/hooks";
import { dragWindowOnPointerDown, formatFileName, getAppSettings, listenEvent, pickSavePath, type Unlisten } from "../../client";
import {
  cancelGifRecording,
  getGifRecordingState,
  setGifRecordingPaused,
  stopGifRecording,
  type GifRecordingState,
} from "../../client/commands/gif";
import { Icon } from "../../theme/icon";
import { afterAnswer, GIF_FILTER_NAME, gifBarLines, idleGifState, POLL_MS } from "./gif-state";
import "./gif-view.css";

function errorText(e: unknown): string {
  return typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
}

export function GifView() {
  const [state, setState] = useState<GifRecordingState>(idleGifState);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState("");
  const [dismissed, setDismissed] = useState(false);
  const busyRef = useRef(false);
  const latch = useRef(false);
  const saveRef = useRef<() => Promise<void>>(async () => undefined);

  const markBusy = (on: boolean) => {
    busyRef.current = on;
    setBusy(on);
  };

  const save = async () => {
    if (busyRef.current) return;
    markBusy(true);
    setFailure("");
    let pausedHere = false;
    try {
      const settings = await getAppSettings();
      let target: string | null = null;
      if (!settings.autoSaveToDownloadDir) {
        pausedHere = await setGifRecordingPaused(true).catch(() => false);
        const name = `${formatFileName(settings.filenameTemplate ?? "", "gif")}.gif`;
        target = await pickSavePath(name, GIF_FILTER_NAME, ["gif"]).catch(() => null);
        if (target === null) {
          // The latch stays: the dialog the user just closed does not come back by itself, and
          // "保存 GIF" is there for when they want it.
          setDismissed(true);
          if (pausedHere) await setGifRecordingPaused(false).catch(() => false);
          return;
        }
      }
      await stopGifRecording(target);
    } catch (e) {
      if (pausedHere) await setGifRecordingPaused(false).catch(() => false);
      setFailure(errorText(e));
    } finally {
      markBusy(false);
    }
  };
  saveRef.current = save;

  const cancel = async () => {
    if (busyRef.current) return;
    markBusy(true);
    setFailure("");
    try {
      await cancelGifRecording();
    } catch (e) {
      setFailure(errorText(e));
    } finally {
      markBusy(false);
    }
  };

  useEffect(() => {
    let alive = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const unlisten: Unlisten[] = [];
    const refresh = async () => {
      if (timer) clearTimeout(timer);
      timer = null;
      let next: GifRecordingState;
      try {
        next = await getGifRecordingState();
      } catch {
        if (alive) timer = setTimeout(() => void refresh(), POLL_MS);
        return;
      }
      if (!alive) return;
      setState(next);
      const decision = afterAnswer(next, latch.current, busyRef.current);
      latch.current = decision.latch;
      if (decision.poll) timer = setTimeout(() => void refresh(), POLL_MS);
      if (decision.autoSave) void saveRef.current();
    };
    void refresh();
    const keep = (p: Promise<Unlisten>) =>
      p.then(
        (stop) => (alive ? unlisten.push(stop) : stop()),
        () => undefined,
      );
    keep(
      listenEvent("gif-bar-updated", () => {
        latch.current = false;
        setDismissed(false);
        void refresh();
      }),
    );
    keep(listenEvent("gif-bar-request-stop", () => void saveRef.current()));
    const noMenu = (e: Event) => e.preventDefault();
    document.addEventListener("contextmenu", noMenu);
    return () => {
      alive = false;
      if (timer) clearTimeout(timer);
      for (const stop of unlisten) stop();
      document.removeEventListener("contextmenu", noMenu);
    };
  }, []);

  const lines = gifBarLines(state, dismissed);
  const shownFailure = failure || (state.status === "failed" ? state.statusMessage : "");
  return (
    <main class="cv-gif-bar" aria-label="GIF 录制栏">
      <div class="cv-gif-row">
        <div class="cv-gif-handle" onPointerDown={(e) => dragWindowOnPointerDown(e)} title="拖动">
          <span class="cv-gif-dot" />
          <span class="cv-gif-badge">GIF</span>
          <span class="cv-gif-clock" data-testid="gif-clock">
            {lines.clock}
          </span>
        </div>
        <span class="cv-gif-stats" data-testid="gif-stats">
          {lines.stats}
        </span>
        <button
          class="cv-gif-save"
          data-testid="gif-save"
          disabled={busy || lines.encoding}
          onClick={() => void save()}
        >
          <Icon name={lines.encoding ? "loader" : "square"} size={14} class={lines.encoding ? "cv-gif-spin" : ""} />
          {lines.saveLabel}
        </button>
        <button class="cv-gif-cancel" data-testid="gif-cancel" title="取消" aria-label="取消" disabled={busy} onClick={() => void cancel()}>
          <Icon name="x" size={14} />
        </button>
      </div>
      {shownFailure ? (
        <p class="cv-gif-failure" role="alert" data-testid="gif-failure" title={shownFailure}>
          {shownFailure}
        </p>
      ) : null}
    </main>
  );
}

// The SOP bar: one dark pill at the top of the display while a step recording runs, with the step
// count, the elapsed time, the last step and the recorder's controls. It keeps only a copy of the
// recorder's last state, a busy flag and the last error.
import { useEffect, useRef, useState } from "preact/hooks";
import { dragWindowOnPointerDown, listenEvent, type Unlisten } from "../../client";
import {
  cancelSopRecording,
  captureSopManualStep,
  finishSopRecording,
  getSopRecordingState,
  pauseOrResumeSopRecording,
  setSopCaptureActiveWindow,
  undoLastSopStep,
  type SopRecorderState,
} from "../../client/commands/sop";
import {
  BAR_TOOLTIP,
  formatElapsed,
  isRecorderState,
  PLACEHOLDER_STATE,
  REFRESH_MS,
  scopeLabel,
  scopeTooltip,
} from "./sop-bar-state";
import "./sop-bar-view.css";

const errorText = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

export function SopBarView() {
  const [bar, setBar] = useState<SopRecorderState>(PLACEHOLDER_STATE);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const busyRef = useRef(false);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  const alive = useRef(true);

  const stopTimer = () => {
    if (timer.current) clearInterval(timer.current);
    timer.current = null;
  };
  const refresh = async () => {
    try {
      const next = await getSopRecordingState();
      if (!alive.current) return;
      if (next.status === "idle") stopTimer();
      else setBar(next);
    } catch {
      // the next tick asks again
    }
  };
  const startTimer = () => {
    if (!timer.current) timer.current = setInterval(() => void refresh(), REFRESH_MS);
  };

  useEffect(() => {
    alive.current = true;
    const unlisten: Unlisten[] = [];
    void getSopRecordingState().then(
      (state) => {
        if (!alive.current || state.status === "idle") return;
        setBar(state);
        startTimer();
      },
      () => undefined,
    );
    const keep = (stop: Unlisten) => (alive.current ? unlisten.push(stop) : stop());
    listenEvent("sop-recorder-updated", (payload) => {
      if (!isRecorderState(payload)) return;
      setBar(payload);
      if (payload.status === "idle") stopTimer();
      else startTimer();
    }).then(keep, () => undefined);
    listenEvent("sop-bar-updated", () => void refresh()).then(keep, () => undefined);
    const noMenu = (e: Event) => e.preventDefault();
    document.addEventListener("contextmenu", noMenu);
    return () => {
      alive.current = false;
      stopTimer();
      unlisten.forEach((stop) => stop());
      document.removeEventListener("contextmenu", noMenu);
    };
  }, []);

  // One command at a time; a state answer replaces the shown one, a failure shows at the bottom.
  const run = (command: () => Promise<SopRecorderState | null>, keepAnswer = true) => async () => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError("");
    try {
      const answer = await command();
      if (keepAnswer && isRecorderState(answer) && alive.current) setBar(answer);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      busyRef.current = false;
      if (alive.current) setBusy(false);
    }
  };

  const paused = bar.status === "paused";
  return (
    <div class="cv-sop-bar" title={BAR_TOOLTIP}>
      <div class="cv-sop-handle" onPointerDown={(e) => dragWindowOnPointerDown(e)}>
        <span class={`cv-sop-dot${paused ? " paused" : ""}`} />
        <span class="cv-sop-count">{`已录 ${bar.stepCount} 步`}</span>
        <span class="cv-sop-time">{formatElapsed(bar.elapsedMs)}</span>
      </div>
      {/* Always in place and of one width, so that the buttons after it never move. */}
      <span class={`cv-sop-last${bar.lastStepTitle ? "" : " is-empty"}`} title={bar.lastStepTitle || undefined}>
        {bar.lastStepTitle}
      </span>
      <button
        type="button"
        class="cv-sop-chip"
        title={scopeTooltip(bar.captureActiveWindow)}
        disabled={busy}
        onClick={run(() => setSopCaptureActiveWindow(!bar.captureActiveWindow))}
      >
        {scopeLabel(bar.captureActiveWindow)}
      </button>
      <button type="button" disabled={busy} onClick={run(captureSopManualStep)}>
        + 补录
      </button>
      <button type="button" disabled={busy || bar.stepCount === 0} onClick={run(undoLastSopStep)}>
        ↶ 撤回
      </button>
      <button type="button" disabled={busy} onClick={run(pauseOrResumeSopRecording)}>
        {paused ? "继续" : "暂停"}
      </button>
      <button type="button" class="cv-sop-finish" disabled={busy} onClick={run(finishSopRecording, false)}>
        完成生成手册
      </button>
      <button type="button" class="cv-sop-close" aria-label="取消录制" disabled={busy} onClick={run(cancelSopRecording)}>
        ✕
      </button>
      {error && <div class="cv-sop-error">{error}</div>}
    </div>
  );
}

// The recorder bar of a screen recording: time, target, sound, level meter and the buttons that
// mark, pause, restart, finish or throw the take away, with the camera bubble, the teleprompter
// and "后台" (the bar hides, the take goes on).
import { useEffect, useRef, useState } from "preact/hooks";
import { dragWindowOnPointerDown, listenEvent, type Unlisten } from "../../client";
import { listDisplays } from "../../client/commands/shell";
import {
  addRecordingMarker,
  cancelScreenRecording,
  closeCameraBubble,
  closeTeleprompter,
  getCameraBubbleConfig,
  getRecordingState,
  hideRecorderBar,
  openCameraBubble,
  openTeleprompter,
  pauseOrResumeRecording,
  restartScreenRecording,
  setRecordingMicMuted,
  stopScreenRecording,
  type AudioLevels,
  type CameraBubbleConfig,
  type RecordingStateSnapshot,
} from "../../client/commands/recorder";
import type { DisplayInfo } from "../../client/types";
import { Icon } from "../../theme/icon";
import { badgeText, dotIsLive, idleRecordingState, levelMeter, POLL_MS, timerText } from "./recorder-state";
import "./recorder-view.css";

function errorText(e: unknown): string {
  return typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
}

const finite = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export function RecorderView() {
  const [rec, setRec] = useState<RecordingStateSnapshot>(idleRecordingState);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [displays, setDisplays] = useState<DisplayInfo[]>([]);
  const [camera, setCamera] = useState(false);
  const [flash, setFlash] = useState(false);
  const [levels, setLevels] = useState<AudioLevels>({ micLevel: 0, systemLevel: 0, muted: false });
  const [prompter, setPrompter] = useState(false);
  const busyRef = useRef(false);
  const refreshRef = useRef<() => Promise<void>>(async () => undefined);
  const stopPollRef = useRef<() => void>(() => undefined);

  useEffect(() => {
    let alive = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const unlisten: Unlisten[] = [];
    const stopPoll = () => {
      if (timer) clearTimeout(timer);
      timer = null;
    };
    const refresh = async () => {
      stopPoll();
      try {
        const next = await getRecordingState();
        if (!alive) return;
        setRec(next);
        if (next.errorMessage) setError(next.errorMessage);
        if (next.status !== "idle") timer = setTimeout(() => void refresh(), POLL_MS);
      } catch {
        // A failed poll is tried again by the next event.
      }
    };
    refreshRef.current = refresh;
    stopPollRef.current = stopPoll;
    void refresh();
    getCameraBubbleConfig().then((c) => alive && setCamera(!!c.enabled), () => undefined);
    const keep = (p: Promise<Unlisten>) => p.then((stop) => (alive ? unlisten.push(stop) : stop()), () => undefined);
    keep(
      listenEvent("recorder-bar-updated", () => {
        setDisplays((list) => {
          if (list.length === 0) listDisplays().then((d) => alive && setDisplays(d), () => undefined);
          return list;
        });
        void refresh();
      }),
    );
    keep(listenEvent("recorder-bar-hidden", () => stopPoll()));
    keep(listenEvent<CameraBubbleConfig>("camera-bubble-updated", (c) => setCamera(!!c?.enabled)));
    keep(
      listenEvent("recording-marker-added", () => {
        setFlash(true);
        setTimeout(() => alive && setFlash(false), 650);
        void refresh();
      }),
    );
    keep(
      listenEvent<AudioLevels>("recording-audio-level", (p) =>
        setLevels({ micLevel: finite(p?.micLevel), systemLevel: finite(p?.systemLevel), muted: !!p?.muted }),
      ),
    );
    listDisplays().then((d) => alive && setDisplays(d), () => undefined);
    const noMenu = (e: Event) => e.preventDefault();
    document.addEventListener("contextmenu", noMenu);
    return () => {
      alive = false;
      stopPoll();
      for (const stop of unlisten) stop();
      document.removeEventListener("contextmenu", noMenu);
    };
  }, []);

  // Restart, pause, finish and cancel: busy while they run, their error in the tip.
  const run = async (action: () => Promise<unknown>, takeState = false) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError("");
    try {
      const result = await action();
      if (takeState && result && typeof result === "object") setRec(result as RecordingStateSnapshot);
    } catch (e) {
      setError(errorText(e));
    } finally {
      busyRef.current = false;
      setBusy(false);
      void refreshRef.current();
    }
  };
  const attempt = async (action: () => Promise<unknown>) => {
    try {
      await action();
    } catch (e) {
      setError(errorText(e));
    }
  };

  const paused = rec.status === "paused";
  const starting = rec.status === "preparing" || rec.status === "countdown";
  const meter = levelMeter(rec, levels);
  const toggleMute = async () => {
    if (busyRef.current) return;
    try {
      const muted = await setRecordingMicMuted(!levels.muted);
      setLevels((l) => ({ ...l, muted, micLevel: muted ? 0 : l.micLevel }));
    } catch (e) {
      setError(errorText(e));
    }
  };
  const mark = () =>
    attempt(async () => {
      await addRecordingMarker();
      setRec((r) => ({ ...r, markerCount: r.markerCount + 1 }));
    });
  const toggleCamera = () => attempt(async () => setCamera(!!(await (camera ? closeCameraBubble() : openCameraBubble())).enabled));
  const togglePrompter = () =>
    attempt(async () => {
      await (prompter ? closeTeleprompter() : openTeleprompter());
      setPrompter(!prompter);
    });

  return (
    <main
      class="cv-recorder"
      title="按 Ctrl+Shift+R / Alt+Shift+R 可随时停止录屏"
      onPointerDown={(e) => dragWindowOnPointerDown(e)}
    >
      <span class={`cv-rec-dot${dotIsLive(rec) ? " is-live" : ""}`} />
      <span class="cv-rec-timer" data-testid="rec-timer">
        {timerText(rec)}
      </span>
      <span class="cv-rec-badge" data-testid="rec-badge">
        {badgeText(rec, displays)}
      </span>
      <span class="cv-rec-sound">
        <span class={`cv-rec-flag${rec.config.recordSystemAudio ? " is-on" : ""}`} title="系统声音">
          <Icon name="music" size={14} />
        </span>
        {rec.config.recordMicrophone ? (
          <button class={`cv-rec-flag${levels.muted ? "" : " is-on"}`} title={levels.muted ? "恢复麦克风收音" : "静音麦克风"} onClick={() => void toggleMute()}>
            <Icon name="mic" size={14} />
          </button>
        ) : null}
      </span>
      <span class={`cv-rec-meter${meter.silent ? " is-silent" : ""}`} title={meter.title} data-testid="rec-meter">
        {meter.bars.map((b, i) => (
          <i key={i} class={b.lit ? "is-lit" : ""} style={{ height: `${b.height}%`, background: b.colour }} />
        ))}
      </span>
      <button class={`cv-rec-btn${flash ? " is-flash" : ""}`} disabled={busy || rec.status !== "recording"} onClick={() => void mark()}>
        打点{rec.markerCount > 0 ? <b class="cv-rec-count">{rec.markerCount}</b> : null}
      </button>
      <button class={`cv-rec-btn${camera ? " is-active" : ""}`} onClick={() => void toggleCamera()}>
        镜头
      </button>
      <button class="cv-rec-btn" onClick={() => void togglePrompter()}>
        提词
      </button>
      <button class="cv-rec-btn" onClick={() => void attempt(hideRecorderBar)}>
        后台
      </button>
      <button class="cv-rec-icon" title="重新录制" aria-label="重新录制" disabled={busy} onClick={() => void run(restartScreenRecording, true)}>
        <Icon name="refresh" size={14} />
      </button>
      <button class="cv-rec-btn" disabled={busy || starting} onClick={() => void run(() => pauseOrResumeRecording(!paused), true)}>
        {paused ? "恢复" : "暂停"}
      </button>
      <button class="cv-rec-btn is-finish" disabled={busy} onClick={() => void run(stopScreenRecording)}>
        完成
      </button>
      <button class="cv-rec-icon" title="取消录屏" aria-label="取消录屏" disabled={busy} onClick={() => void run(cancelScreenRecording)}>
        <Icon name="x" size={14} />
      </button>
      {error ? (
        <p class="cv-rec-error" role="alert" data-testid="rec-error" title={error}>
          {error}
        </p>
      ) : null}
    </main>
  );
}

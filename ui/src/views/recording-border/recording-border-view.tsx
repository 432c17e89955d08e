// The web-view stand-in for the native recording border: a dashed outline with corner marks at
// the window's edges, in the colour of what is recorded, letting the mouse through.
import { useEffect, useState } from "preact/hooks";
import { listenEvent, type Unlisten } from "../../client";
import { getRecordingState } from "../../client/commands/recorder";
import "./recording-border-view.css";

type Mode = "mp4" | "gif" | "scroll";
const MODES: readonly string[] = ["mp4", "gif", "scroll"];
const LABELS: Record<Mode, string> = {
  mp4: "录屏区域外部高亮边框",
  gif: "区域 GIF 录制外部高亮边框",
  scroll: "滚动长截图选区外部高亮边框",
};

export function RecordingBorderView() {
  const params = new URLSearchParams(window.location.search);
  const given = params.get("mode") ?? "";
  const [mode, setMode] = useState<Mode>(MODES.includes(given) ? (given as Mode) : "mp4");
  const [paused, setPaused] = useState(params.get("paused") === "true");

  useEffect(() => {
    let alive = true;
    let current: Mode = mode;
    const unlisten: Unlisten[] = [];
    const fetchState = () => {
      if (current !== "mp4") return;
      getRecordingState().then((s) => alive && s.status !== "idle" && setPaused(s.status === "paused"), () => undefined);
    };
    fetchState();
    const keep = (p: Promise<Unlisten>) => p.then((stop) => (alive ? unlisten.push(stop) : stop()), () => undefined);
    keep(
      listenEvent<{ mode?: unknown; paused?: unknown }>("recording-border-updated", (p) => {
        if (typeof p?.mode === "string" && MODES.includes(p.mode)) setMode((current = p.mode as Mode));
        if (typeof p?.paused === "boolean") setPaused(p.paused);
      }),
    );
    keep(listenEvent("recorder-bar-updated", () => fetchState()));
    keep(
      listenEvent("gif-bar-updated", () => {
        setPaused(false);
        setMode((current = "gif"));
      }),
    );
    return () => {
      alive = false;
      for (const stop of unlisten) stop();
    };
  }, []);

  const tone = paused ? "paused" : mode;
  return (
    <div class={`cv-border is-${tone}${paused ? "" : " is-pulsing"}`} role="img" aria-label={LABELS[mode]} data-testid="recording-border">
      <i class="cv-border-corner is-tl" />
      <i class="cv-border-corner is-tr" />
      <i class="cv-border-corner is-bl" />
      <i class="cv-border-corner is-br" />
    </div>
  );
}

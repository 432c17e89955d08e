// The studio window's page: one video under a live composed preview, its timeline of clips,
// zooms, annotations and captions, the inspector tabs and the exports. Edits stay in the page
// until the user saves, closes or exports; every native action is a command.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import {
  currentWindow,
  errorText,
  frameUrl,
  listenEvent,
  mediaUrl,
  type Unlisten,
} from "../../client";
import { defaultFfmpegStatus, getFfmpegPluginStatus, type FfmpegPluginStatus } from "../../client/commands/mainui";
import { StudioCompositor } from "./compositor";
import { ExportTab } from "./export-tab";
import { AnnotateTab, AudioTab, CameraTab, CanvasTab, type Edit } from "./editing-tabs";
import {
  adoptVideoMetadata,
  gifClipRange,
  insertCue,
  insertZoom,
  newAnnotation,
  newCaption,
  newZoom,
  splitClips,
  studioDuration,
  toggleClipDeleted,
  videoPointOfCanvas,
} from "./model/edits";
import type { StudioLayout } from "./model/layout";
import type { AnnotationKind, ClipSegment, StudioProject } from "./model/project";
import { buildTimeMap, clipSpeed, nextActiveSource, outputDurationMs, outputToSource, sourceToOutput } from "./model/time-map";
import { SrtDialog } from "./srt-dialog";
import { EmptyStage, headerMeta, StudioHeader, Transport } from "./stage-parts";
import * as actions from "./studio-actions";
import * as cmd from "./studio-commands";
import type { ExportProgress, VideoSession } from "./studio-commands";
import { Timeline, type Selection } from "./timeline";
import "./video-view.css";

export type InspectorTab = "canvas" | "camera" | "annotate" | "audio" | "export";

const TABS: ReadonlyArray<readonly [InspectorTab, string]> = [
  ["canvas", "画布"],
  ["camera", "缩放/光标"],
  ["annotate", "标注/字幕"],
  ["audio", "音频"],
  ["export", "导出"],
];

export const CLOSE_WHILE_BUSY = "正在导出，完成后再关闭";
const NO_SELECTION: Selection = { clip: "", zoom: "", annotation: "", caption: "" };
const KEYS_IGNORED_IN = "input, textarea, select";

function typingTarget(target: EventTarget | null): boolean {
  const node = target as Element | null;
  return Boolean(node && typeof node.closest === "function" && node.closest(KEYS_IGNORED_IN));
}

export function VideoView() {
  const [session, setSession] = useState<VideoSession | null>(null);
  const [project, setProjectState] = useState<StudioProject | null>(null);
  const [ffmpeg, setFfmpeg] = useState<FfmpegPluginStatus>(defaultFfmpegStatus());
  const [tab, setTab] = useState<InspectorTab>("canvas");
  const [studioPreview, setStudioPreview] = useState(true);
  const [busyText, setBusyTextState] = useState("");
  const [status, setStatus] = useState("");
  const [saving, setSaving] = useState(false);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState("");
  const [playing, setPlaying] = useState(false);
  const [fullScreen, setFullScreenState] = useState(false);
  const [playhead, setPlayheadState] = useState(0);
  const [fallbackDuration, setFallbackDurationState] = useState(1000);
  const [selection, setSelection] = useState<Selection>(NO_SELECTION);
  const [srtOpen, setSrtOpen] = useState(false);
  const [srtText, setSrtText] = useState("");
  const [progress, setProgress] = useState<ExportProgress | null>(null);
  const [uploadedUrl, setUploadedUrl] = useState("");
  const [gifRange, setGifRange] = useState<[number, number]>([0, 8]);
  const [choices, setChoices] = useState<actions.ExportChoices>({ format: "mp4_h264", resolution: "1080p", fps: 30, uploadAfter: false });
  const [guideFormat, setGuideFormat] = useState<actions.GuideFormat>("html");
  const [guideTitle, setGuideTitle] = useState("录屏操作步骤指南");

  // The values the animation loop, the key handler and the event listeners read between renders.
  const live = useRef({
    session: null as VideoSession | null,
    project: null as StudioProject | null,
    playhead: 0,
    fallbackDuration: 1000,
    durationKnown: false,
    busyText: "",
    videoFailed: false,
    studioPreview: true,
    fullScreen: false,
    enteredFullScreen: false,
    wasMaximized: false,
    srtOpen: false,
    generation: 0,
    cover: null as HTMLImageElement | null,
    layout: null as StudioLayout | null,
  }).current;
  const videoRef = useRef<HTMLVideoElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const compositor = useMemo(() => new StudioCompositor(), []);

  const D = studioDuration(project, fallbackDuration);
  const timeMap = useMemo(() => buildTimeMap(project?.segments ?? [], D), [project?.segments, D]);
  const mapRef = useRef(timeMap);
  mapRef.current = timeMap;
  live.studioPreview = studioPreview;
  live.srtOpen = srtOpen;

  const durationNow = () => studioDuration(live.project, live.fallbackDuration);
  const setProject = (next: StudioProject | null) => {
    live.project = next;
    setProjectState(next);
  };
  const edit: Edit = (change) => {
    if (live.project) setProject(change(live.project));
  };
  const setBusyText = (text: string) => {
    live.busyText = text;
    setBusyTextState(text);
  };
  const setVideoFailed = (failed: boolean) => {
    live.videoFailed = failed;
  };
  const setFallbackDuration = (ms: number) => {
    live.fallbackDuration = ms;
    setFallbackDurationState(ms);
  };
  const setPlayhead = (ms: number) => {
    live.playhead = ms;
    setPlayheadState(ms);
  };
  const setFullScreen = (on: boolean) => {
    live.fullScreen = on;
    setFullScreenState(on);
  };

  const redraw = () => {
    const canvas = canvasRef.current;
    const p = live.project;
    if (!live.studioPreview || !canvas || !p) return;
    const video = videoRef.current;
    if (video && !live.videoFailed && video.readyState >= 2 && video.videoWidth > 0) {
      live.layout = compositor.draw(canvas, video, video.videoWidth, video.videoHeight, p, live.playhead);
      return;
    }
    const cover = live.cover;
    live.layout = cover
      ? compositor.draw(canvas, cover, cover.naturalWidth, cover.naturalHeight, p, live.playhead)
      : compositor.draw(canvas, null, 0, 0, p, live.playhead);
  };

  const seek = (t: number) => {
    const ms = Math.min(Math.max(0, Math.round(t)), durationNow());
    setPlayhead(ms);
    const video = videoRef.current;
    if (video) {
      try {
        video.currentTime = ms / 1000;
      } catch {
        // A video without metadata yet takes the position once it has loaded.
      }
    }
    redraw();
  };

  const host: actions.StudioHost = {
    session: () => live.session,
    project: () => live.project,
    playheadMs: () => live.playhead,
    durationMs: durationNow,
    setBusy: setBusyText,
    setStatus,
    setProgress,
    setUploadedUrl,
  };

  const adoptMetadata = () => {
    const video = videoRef.current;
    if (!video || !live.project) return;
    const ms = Number.isFinite(video.duration) && video.duration > 0 ? Math.round(video.duration * 1000) : 0;
    const next = adoptVideoMetadata(live.project, { durationMs: ms, width: video.videoWidth, height: video.videoHeight });
    if (next !== live.project) setProject(next);
  };

  const initialise = (next: VideoSession | null) => {
    const generation = ++live.generation;
    setVideoFailed(false);
    setPlaying(false);
    setPlayhead(0);
    setUploadedUrl("");
    setSelection(NO_SELECTION);
    live.session = next;
    setSession(next);
    live.cover = null;
    live.layout = null;
    if (!next) {
      setProject(null);
      return;
    }
    setProject(null);
    const fallback = Math.max(500, next.durationMs || 1000);
    setFallbackDuration(fallback);
    live.durationKnown = next.durationMs > 0;
    setGifRange(gifClipRange(0, Math.min(8, fallback / 1000), fallback / 1000));
    if (next.coverFrameId) {
      const image = new Image();
      image.crossOrigin = "anonymous";
      image.onload = () => {
        if (generation !== live.generation) return;
        live.cover = image;
        redraw();
      };
      image.src = frameUrl(next.coverFrameId);
    }
    cmd.loadStudioProject(next.videoPath).then(
      (loaded) => {
        if (generation !== live.generation) return;
        setProject(loaded);
        setFallbackDuration(Math.max(500, loaded.durationMs || next.durationMs || 1000));
        setSelection({ ...NO_SELECTION, clip: loaded.segments[0]?.id ?? "", zoom: loaded.zoomSegments[0]?.id ?? "" });
        if ((videoRef.current?.readyState ?? 0) >= 1) adoptMetadata();
        redraw();
      },
      (error) => generation === live.generation && setStatus(`初始化演播室工程失败：${errorText(error)}`),
    );
  };

  const loadSession = async (retry: boolean, alive: () => boolean) => {
    if (!live.session) setLoading(true);
    setLoadError("");
    try {
      const [next, status] = await Promise.all([cmd.getActiveVideoExport(), getFfmpegPluginStatus().catch(() => defaultFfmpegStatus())]);
      if (!alive()) return;
      setFfmpeg(status ?? defaultFfmpegStatus());
      const session = next ?? null;
      if ((session?.videoPath ?? null) !== (live.session?.videoPath ?? null) || live.generation === 0) initialise(session);
      else if (session) {
        live.session = session;
        setSession(session);
      }
      if (!session && retry) setTimeout(() => alive() && !live.session && void loadSession(false, alive), 260);
    } catch (error) {
      if (alive()) setLoadError(`加载视频工作台失败：${errorText(error)}`);
    } finally {
      if (alive()) setLoading(false);
    }
  };

  const leaveFullScreen = async () => {
    if (!live.fullScreen) return;
    setFullScreen(false);
    if (!live.enteredFullScreen) return;
    live.enteredFullScreen = false;
    try {
      await currentWindow.setFullscreen(false);
      if (live.wasMaximized) await currentWindow.maximize();
    } catch {
      // The page leaves its own full-screen layout whatever the window did.
    }
  };

  const toggleFullScreen = async () => {
    if (live.fullScreen) {
      await leaveFullScreen();
      return;
    }
    setFullScreen(true);
    try {
      const already = await currentWindow.isFullscreen();
      live.wasMaximized = await currentWindow.isMaximized();
      live.enteredFullScreen = !already;
      if (!already) await currentWindow.setFullscreen(true);
    } catch {
      live.enteredFullScreen = false;
    }
  };

  // The close button and the window manager's close request: save first, and keep the window
  // while an export runs.
  const requestClose = async () => {
    if (live.busyText) {
      setStatus(CLOSE_WHILE_BUSY);
      return;
    }
    await leaveFullScreen();
    if (live.project) {
      try {
        await cmd.saveStudioProject(live.project);
      } catch {
        // Closing goes on: the user asked for it, and a failed save must not trap the window.
      }
    }
    try {
      await cmd.closeStudio();
    } catch (error) {
      setStatus(`关闭演播室失败：${errorText(error)}`);
    }
  };

  const save = async () => {
    if (!live.project || saving) return;
    setSaving(true);
    try {
      await cmd.saveStudioProject(live.project);
      setStatus("演播室非破坏工程已保存（下次打开该录屏可继续无缝精编）");
    } catch (error) {
      setStatus(`保存工程失败：${errorText(error)}`);
    } finally {
      setSaving(false);
    }
  };

  const playOrPause = () => {
    const video = videoRef.current;
    if (!video) return;
    if (video.paused || video.ended) {
      const D = durationNow();
      const next = nextActiveSource(mapRef.current, live.playhead);
      if (next === null || live.playhead >= D - 80) seek(outputToSource(mapRef.current, 0));
      else if (next !== live.playhead) seek(next);
      void video.play()?.catch?.(() => undefined);
    } else {
      video.pause();
    }
  };

  const split = () => {
    const p = live.project;
    if (!p) return;
    const outcome = splitClips(p.segments, live.playhead);
    if ("refused" in outcome) {
      setStatus(outcome.refused);
      return;
    }
    setProject({ ...p, segments: outcome.value });
    setStatus(outcome.message);
  };

  const addZoom = () => {
    const p = live.project;
    if (!p) return;
    const zoom = newZoom(live.playhead, durationNow());
    setProject({ ...p, zoomSegments: insertZoom(p.zoomSegments, zoom) });
    setSelection((s) => ({ ...s, zoom: zoom.id }));
    setTab("camera");
  };

  const addAnnotation = (kind: AnnotationKind) => {
    const p = live.project;
    if (!p) return;
    const annotation = newAnnotation(kind, p.annotations, live.playhead, durationNow());
    setProject({ ...p, annotations: [...p.annotations, annotation] });
    setSelection((s) => ({ ...s, annotation: annotation.id }));
    setTab("annotate");
  };

  const addCaption = () => {
    const p = live.project;
    if (!p) return;
    const cue = newCaption(live.playhead, durationNow());
    setProject({ ...p, captions: { ...p.captions, enabled: true, cues: insertCue(p.captions.cues, cue) } });
    setSelection((s) => ({ ...s, caption: cue.id }));
    setTab("annotate");
  };

  const autoZooms = async () => {
    const p = live.project;
    if (!p) return;
    const clicks = p.telemetry.clicks.length;
    if (clicks === 0) {
      setStatus("当前视频没有记录到鼠标点击轨迹（可点击「+ 新增缩放」手动添加聚焦片段）");
      return;
    }
    try {
      const zooms = await cmd.generateAutoZooms(p);
      edit((current) => ({ ...current, zoomSegments: zooms }));
      setSelection((s) => ({ ...s, zoom: zooms[0]?.id ?? "" }));
      setStatus(`已根据 ${clicks} 次鼠标点击自动生成 ${zooms.length} 个平滑缩放片段`);
    } catch (error) {
      setStatus(`自动生成缩放失败：${errorText(error)}`);
    }
  };

  const importSrt = async () => {
    if (!live.project || srtText.trim() === "") return;
    try {
      const cues = await cmd.importSrtCaptions(srtText);
      if (!Array.isArray(cues) || cues.length === 0) {
        setStatus("未能识别有效 SRT/VTT 字幕条目，请检查时间码格式（如 00:00:01,000 --> 00:00:03,500）");
        return;
      }
      edit((p) => ({ ...p, captions: { ...p.captions, enabled: true, cues } }));
      setSelection((s) => ({ ...s, caption: cues[0].id }));
      setSrtOpen(false);
      setSrtText("");
      setStatus(`已成功导入 ${cues.length} 条时间轴字幕`);
    } catch (error) {
      setStatus(`导入字幕失败：${errorText(error)}`);
    }
  };

  const startExport = () => {
    setTab("export");
    void actions.runStudioExport(host, choices);
  };

  // A block picked on the timeline: selected, its tab shown and the playhead moved into it.
  const pick = (key: keyof Selection, id: string, nextTab: InspectorTab, seekTo: number | null) => {
    setSelection((s) => ({ ...s, [key]: id }));
    setTab(nextTab);
    if (seekTo !== null) seek(seekTo);
  };
  const justAfter = (item: { startMs: number } | undefined) => (item ? item.startMs + 80 : null);
  const unselect = (key: keyof Selection) => setSelection((s) => ({ ...s, [key]: "" }));

  const pickClip = (clip: ClipSegment) => {
    setSelection((s) => ({ ...s, clip: clip.id }));
    seek(clip.startMs + 50);
  };

  const editClip = (change: (clip: ClipSegment) => ClipSegment) =>
    edit((p) => ({ ...p, segments: p.segments.map((s) => (s.id === selection.clip ? change(s) : s)) }));

  const skipClip = () => {
    const p = live.project;
    if (!p) return;
    const outcome = toggleClipDeleted(p.segments, selection.clip);
    if ("refused" in outcome) setStatus(outcome.refused);
    else setProject({ ...p, segments: outcome.value });
  };

  const canvasClick = (e: MouseEvent) => {
    const canvas = canvasRef.current;
    const layout = live.layout;
    const p = live.project;
    if (!canvas || !layout || !p) return;
    // The canvas is shown scaled to fit the stage, centred, with bars on two sides.
    const rect = canvas.getBoundingClientRect();
    const shown = Math.min(rect.width / canvas.width, rect.height / canvas.height);
    if (!(shown > 0)) return;
    const px = (e.clientX - rect.left - (rect.width - canvas.width * shown) / 2) / shown;
    const py = (e.clientY - rect.top - (rect.height - canvas.height * shown) / 2) / shown;
    const [x, y] = videoPointOfCanvas(layout, px, py);
    const zoom = p.zoomSegments.find((z) => z.id === selection.zoom);
    if (zoom) {
      setProject({ ...p, zoomSegments: p.zoomSegments.map((z) => (z.id === zoom.id ? { ...z, focusX: x, focusY: y, autoFollow: false } : z)) });
      setStatus(`已将缩放聚焦点设至 (${Math.round(x * 100)}%, ${Math.round(y * 100)}%)`);
      return;
    }
    const annotation = p.annotations.find((a) => a.id === selection.annotation);
    if (annotation && (annotation.kind === "step_badge" || annotation.kind === "text")) {
      setProject({ ...p, annotations: p.annotations.map((a) => (a.id === annotation.id ? { ...a, x, y, x2: x, y2: y } : a)) });
      setStatus("已移动标注落点位置");
    }
  };

  // Session, events and teardown.
  useEffect(() => {
    let mounted = true;
    const alive = () => mounted;
    const unlisteners: Unlisten[] = [];
    const listen = <T,>(event: string, handler: (payload: T) => void) =>
      listenEvent<T>(event, handler).then((stop) => (mounted ? unlisteners.push(stop) : stop()), () => undefined);
    void loadSession(true, alive).then(() => {
      if (!mounted) return;
      void listen("video-preview-updated", () => void loadSession(true, alive));
      void listen("ffmpeg-status-updated", () =>
        void getFfmpegPluginStatus().then((s) => mounted && setFfmpeg(s ?? defaultFfmpegStatus()), () => undefined),
      );
      void listen<ExportProgress>("studio-export-progress", (payload) => {
        if (live.busyText === actions.STUDIO_EXPORT_BUSY && payload) setProgress(payload);
      });
      void listen("studio-close-requested", () => void requestClose());
    });
    return () => {
      mounted = false;
      live.generation++;
      unlisteners.forEach((stop) => stop());
      if (live.fullScreen && live.enteredFullScreen) void currentWindow.setFullscreen(false).catch(() => undefined);
    };
  }, []);

  // The playback loop: follows the kept clips while the video plays and redraws whenever what the
  // preview shows has changed; a paused studio left open draws nothing, so it costs no CPU.
  useEffect(() => {
    let frame = 0;
    // What the last drawing showed; the next one is due when any of it differs.
    let drawn: unknown[] = [];
    const redrawIfChanged = () => {
      const video = videoRef.current;
      const shown = [
        live.project, live.playhead, video ? video.currentTime : -1, video ? video.readyState : -1,
        live.cover, canvasRef.current, live.videoFailed, live.studioPreview,
      ];
      if (shown.every((value, i) => value === drawn[i])) return;
      drawn = shown;
      redraw();
    };
    const tick = () => {
      const video = videoRef.current;
      const p = live.project;
      if (video && !live.videoFailed && p && !video.paused && !video.ended) {
        const t = Math.round(video.currentTime * 1000);
        const hit = sourceToOutput(mapRef.current, t);
        if (hit) {
          // The page shows times in tenths: re-render when the shown tenth changes, not every frame.
          const shownTenth = Math.floor(live.playhead / 100) !== Math.floor(t / 100);
          live.playhead = t;
          if (shownTenth) setPlayheadState(t);
          const rate = clipSpeed(hit.speed);
          if (Math.abs(video.playbackRate - rate) > 0.02) video.playbackRate = rate;
          const muted = p.audio.muted || hit.muted || p.audio.gain <= 0.01;
          if (video.muted !== muted) video.muted = muted;
          const volume = Math.min(1, Math.max(0, p.audio.gain));
          if (Math.abs(video.volume - volume) > 0.02) video.volume = volume;
        } else {
          const next = nextActiveSource(mapRef.current, t);
          if (next !== null && next < durationNow() - 40) seek(next);
          else video.pause();
        }
      }
      redrawIfChanged();
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, []);

  // Window-wide keys; typing in a field never edits the timeline.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (typingTarget(e.target)) {
        if (e.key === "Escape" && live.srtOpen) setSrtOpen(false);
        return;
      }
      if (e.key === "Escape") {
        if (live.srtOpen) setSrtOpen(false);
        else if (live.fullScreen) void leaveFullScreen();
        return;
      }
      if (!live.session) return;
      const plain = !e.ctrlKey && !e.metaKey;
      if (e.key === " ") {
        e.preventDefault();
        playOrPause();
      } else if ((e.key === "s" || e.key === "S") && plain) {
        e.preventDefault();
        split();
      } else if ((e.key === "z" || e.key === "Z") && plain) {
        e.preventDefault();
        addZoom();
      } else if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
        e.preventDefault();
        seek(live.playhead + (e.key === "ArrowLeft" ? -1000 : 1000));
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  useEffect(() => redraw(), [project, studioPreview]);

  // Where the video stopped: the frame it shows, not the last time the playback loop read (which
  // lags the end by up to a few hundred milliseconds once the video has ended).
  const onVideoStopped = () => {
    const video = videoRef.current;
    if (video && !live.videoFailed && Number.isFinite(video.currentTime)) {
      const t = Math.min(Math.round(video.currentTime * 1000), durationNow());
      if (video.ended || sourceToOutput(mapRef.current, t)) live.playhead = t;
    }
    setPlaying(false);
    setPlayheadState(live.playhead);
    redraw();
  };

  const onVideoMetadata = () => {
    const video = videoRef.current;
    if (!video) return;
    if (Number.isFinite(video.duration) && video.duration > 0) {
      const ms = Math.round(video.duration * 1000);
      setFallbackDuration(ms);
      if (!live.durationKnown) {
        live.durationKnown = true;
        setGifRange(gifClipRange(0, Math.min(8, ms / 1000), ms / 1000));
      }
    }
    adoptMetadata();
    redraw();
  };

  const outputMs = sourceToOutput(timeMap, playhead)?.outputMs ?? 0;
  const outputTotal = outputDurationMs(timeMap);
  const zoom = project?.zoomSegments.find((z) => z.id === selection.zoom) ?? null;
  const annotation = project?.annotations.find((a) => a.id === selection.annotation) ?? null;
  const cue = project?.captions.cues.find((c) => c.id === selection.caption) ?? null;
  const ffmpegReady = ffmpeg.installed && ffmpeg.verified;

  if (!session) return <EmptyStage loading={loading} loadError={loadError} onReload={() => void loadSession(true, () => true)} />;

  const busy = busyText !== "";
  const showInspector = project && !fullScreen;
  return (
    <div class={`cv-studio-page${fullScreen ? " is-fullscreen" : ""}`} data-view="video">
      {!fullScreen && (
        <StudioHeader
          meta={headerMeta(session, project, outputTotal, D)}
          studioPreview={studioPreview}
          onStudioPreview={setStudioPreview}
          canSave={!saving && project !== null}
          saving={saving}
          canExport={!busy && project !== null}
          onSave={() => void save()}
          onExport={startExport}
          onClose={() => void requestClose()}
        />
      )}
      <div class="cv-studio-body">
        <div class="cv-studio-stage-column">
          <div class="cv-studio-stage">
            <video
              ref={videoRef}
              id="video-preview-source"
              class={studioPreview ? "is-hidden" : ""}
              crossOrigin="anonymous"
              src={mediaUrl(session.mediaId)}
              playsInline
              preload="auto"
              onLoadedMetadata={onVideoMetadata}
              onResize={() => (adoptMetadata(), redraw())}
              onPlay={() => setPlaying(true)}
              onPause={onVideoStopped}
              onEnded={onVideoStopped}
              onSeeked={redraw}
              onLoadedData={redraw}
              onError={() => (setVideoFailed(true), redraw())}
            />
            {studioPreview && (
              <canvas
                ref={canvasRef}
                id="video-preview"
                class={zoom ? "is-focusing" : ""}
                title={zoom ? "点击画面任意位置即可设置当前缩放片段的聚焦中心" : "演播室实时合成画布"}
                onClick={canvasClick}
              />
            )}
            {fullScreen && (
              <button type="button" class="cv-studio-leave-full" onClick={() => void leaveFullScreen()}>
                退出全屏 (Esc)
              </button>
            )}
          </div>
          <Transport
            playing={playing}
            playheadMs={playhead}
            durationMs={D}
            outputMs={outputMs}
            outputTotalMs={outputTotal}
            busy={busy}
            fullScreen={fullScreen}
            onPlay={playOrPause}
            onSplit={split}
            onZoom={addZoom}
            onAnnotation={() => addAnnotation("arrow")}
            onCaption={addCaption}
            onFrame={(pin) => void actions.saveCurrentFrame(host, pin)}
            onFullScreen={() => void toggleFullScreen()}
          />
          {project && !fullScreen && (
            <Timeline
              project={project}
              durationMs={D}
              playheadMs={playhead}
              selection={selection}
              onSeek={seek}
              onPickClip={pickClip}
              onPickZoom={(id) => {
                const z = project.zoomSegments.find((s) => s.id === id);
                pick("zoom", id, "camera", z ? (z.startMs + z.endMs) / 2 : null);
              }}
              onPickAnnotation={(id) => pick("annotation", id, "annotate", justAfter(project.annotations.find((s) => s.id === id)))}
              onPickCaption={(id) => pick("caption", id, "annotate", justAfter(project.captions.cues.find((s) => s.id === id)))}
              onClipSpeed={(speed) => editClip((c) => ({ ...c, speed }))}
              onClipMute={() => editClip((c) => ({ ...c, muted: !c.muted }))}
              onClipSkip={skipClip}
            />
          )}
        </div>
        {showInspector && project && (
          <aside class="cv-studio-inspector">
            <nav class="cv-studio-tabs" role="tablist">
              {TABS.map(([id, label]) => (
                <button type="button" role="tab" key={id} aria-selected={tab === id} class={tab === id ? "is-active" : ""} onClick={() => setTab(id)}>
                  {label}
                </button>
              ))}
            </nav>
            <div class="cv-studio-tab-body">
              {tab === "canvas" && <CanvasTab project={project} edit={edit} />}
              {tab === "camera" && (
                <CameraTab
                  project={project}
                  edit={edit}
                  durationMs={D}
                  zoom={zoom}
                  onAutoZooms={() => void autoZooms()}
                  onNewZoom={addZoom}
                  onDeleteZoom={() => {
                    edit((p) => ({ ...p, zoomSegments: p.zoomSegments.filter((z) => z.id !== selection.zoom) }));
                    unselect("zoom");
                  }}
                />
              )}
              {tab === "annotate" && (
                <AnnotateTab
                  project={project}
                  edit={edit}
                  durationMs={D}
                  playheadMs={playhead}
                  annotation={annotation}
                  cue={cue}
                  onNewAnnotation={addAnnotation}
                  onDeleteAnnotation={() => {
                    edit((p) => ({ ...p, annotations: p.annotations.filter((a) => a.id !== selection.annotation) }));
                    unselect("annotation");
                  }}
                  onNewCaption={addCaption}
                  onDeleteCaption={() => {
                    edit((p) => ({ ...p, captions: { ...p.captions, cues: p.captions.cues.filter((c) => c.id !== selection.caption) } }));
                    unselect("caption");
                  }}
                  onImportSrt={() => setSrtOpen(true)}
                  onExportSrt={() => void actions.exportCaptions(host)}
                />
              )}
              {tab === "audio" && <AudioTab project={project} edit={edit} hasAudio={session.hasAudio} />}
              {tab === "export" && (
                <ExportTab
                  durationMs={D}
                  busyText={busyText}
                  progress={progress}
                  uploadedUrl={uploadedUrl}
                  choices={choices}
                  onChoices={(patch) => setChoices((c) => ({ ...c, ...patch }))}
                  gifRange={gifRange}
                  onGifRange={setGifRange}
                  ffmpegReady={ffmpegReady}
                  guideTitle={guideTitle}
                  onGuideTitle={setGuideTitle}
                  guideFormat={guideFormat}
                  onGuideFormat={setGuideFormat}
                  onExport={startExport}
                  onCopyLink={() => void actions.copyUploadedLink(host, uploadedUrl)}
                  onRawExport={() => void actions.exportRawVideo(host)}
                  onTranscode={(action) => void actions.transcode(host, action)}
                  onQuickGif={() => void actions.exportQuickGif(host, gifRange[0], gifRange[1])}
                  onShelf={() => void actions.addVideoToShelf(host)}
                  onStepGuide={() => void actions.exportStepGuide(host, guideTitle, guideFormat)}
                />
              )}
            </div>
          </aside>
        )}
      </div>
      {status && !fullScreen && (
        <div class="cv-studio-status" role="status" aria-live="polite">
          {status}
        </div>
      )}
      {srtOpen && <SrtDialog text={srtText} onText={setSrtText} onCancel={() => setSrtOpen(false)} onImport={() => void importSrt()} />}
    </div>
  );
}

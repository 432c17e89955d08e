// The studio's editing rules: each takes the current values and answers the new ones (or the
// message that refuses the edit), so the page only stores results and shows texts.
import { clamp, type Annotation, type AnnotationKind, type CaptionCue, type ClipSegment, type RecordingMarker, type StudioProject, type ZoomSegment } from "./project";
import type { StudioLayout } from "./layout";
import { timelineTime } from "./time-text";

export const SPLIT_REFUSED = "请将播放头移至片段内部（距两端至少 0.3 秒）再分割";
export const LAST_CLIP_KEPT = "至少需要保留 1 个有效视频片段";

// Duration the page works with: never under half a second.
export function studioDuration(project: StudioProject | null, fallbackMs: number): number {
  return Math.max(500, project ? project.durationMs : fallbackMs);
}

export type EditOutcome<T> = { value: T; message: string } | { refused: string };

// A clip holding the playhead more than 250 ms inside both ends becomes two at the playhead.
export function splitClips(segments: readonly ClipSegment[], playheadMs: number): EditOutcome<ClipSegment[]> {
  const t = Math.round(playheadMs);
  let split = false;
  const out: ClipSegment[] = [];
  for (const clip of segments) {
    if (!clip.deleted && clip.startMs + 250 < playheadMs && playheadMs < clip.endMs - 250) {
      out.push({ ...clip, id: `${clip.id}_a_${t}`, endMs: t }, { ...clip, id: `${clip.id}_b_${t}`, startMs: t });
      split = true;
    } else {
      out.push(clip);
    }
  }
  if (!split) return { refused: SPLIT_REFUSED };
  return { value: out, message: `已在 ${timelineTime(playheadMs)} 处分割片段（共 ${out.length} 段）` };
}

export function toggleClipDeleted(segments: readonly ClipSegment[], id: string): EditOutcome<ClipSegment[]> {
  const clip = segments.find((s) => s.id === id);
  if (!clip) return { value: segments.slice(), message: "" };
  if (!clip.deleted && segments.filter((s) => !s.deleted).length <= 1) return { refused: LAST_CLIP_KEPT };
  return { value: segments.map((s) => (s.id === id ? { ...s, deleted: !s.deleted } : s)), message: "" };
}

export interface IdSource {
  now: () => number;
  random: () => number;
}

export const systemIds: IdSource = { now: () => Date.now(), random: () => Math.floor(Math.random() * 1000) };

export function newZoom(playheadMs: number, durationMs: number, ids: IdSource = systemIds): ZoomSegment {
  const startMs = Math.max(0, Math.round(playheadMs));
  const endMs = Math.min(Math.max(durationMs, startMs + 600), startMs + 2200);
  return { id: `zoom_${ids.now()}_${ids.random()}`, startMs, endMs, scale: 1.85, focusX: 0.5, focusY: 0.5, autoFollow: true, easingMs: 360 };
}

export function insertZoom(zooms: readonly ZoomSegment[], zoom: ZoomSegment): ZoomSegment[] {
  return [...zooms, zoom].sort((a, b) => a.startMs - b.startMs);
}

const PLACED_AT_POINT: ReadonlySet<AnnotationKind> = new Set(["step_badge", "text"]);

export function isPointAnnotation(kind: AnnotationKind): boolean {
  return PLACED_AT_POINT.has(kind);
}

export function newAnnotation(kind: AnnotationKind, existing: readonly Annotation[], playheadMs: number, durationMs: number, ids: IdSource = systemIds): Annotation {
  const startMs = Math.max(0, Math.round(playheadMs));
  const endMs = Math.min(Math.max(durationMs, startMs + 500), startMs + 2500);
  const point = isPointAnnotation(kind);
  return {
    id: `ann_${ids.now()}_${ids.random()}`,
    kind,
    startMs,
    endMs,
    x: 0.32,
    y: 0.34,
    x2: point ? 0.32 : 0.62,
    y2: point ? 0.34 : 0.56,
    color: kind === "highlight" ? "#FACC15" : kind === "text" ? "#FFFFFF" : "#EF4444",
    strokeWidth: 4,
    text: kind === "text" ? "重点说明" : "",
    stepNumber: existing.filter((a) => a.kind === "step_badge").length + 1,
  };
}

export function newCaption(playheadMs: number, durationMs: number, ids: IdSource = systemIds): CaptionCue {
  const startMs = Math.round(playheadMs);
  return { id: `cap_${ids.now()}`, startMs, endMs: Math.max(startMs + 400, Math.min(durationMs, startMs + 2500)), text: "输入字幕内容" };
}

export function insertCue(cues: readonly CaptionCue[], cue: CaptionCue): CaptionCue[] {
  return [...cues, cue].sort((a, b) => a.startMs - b.startMs);
}

interface Span {
  startMs: number;
  endMs: number;
}

const fieldMs = (seconds: number) => Math.round((Number.isFinite(seconds) ? seconds : 0) * 1000);

// Zoom fields keep the segment at least 300 ms long.
export function zoomStartField<T extends Span>(span: T, seconds: number): T {
  return { ...span, startMs: Math.max(0, Math.min(Math.max(0, fieldMs(seconds)), span.endMs - 300)) };
}

export function zoomEndField<T extends Span>(span: T, seconds: number, durationMs: number): T {
  return { ...span, endMs: Math.max(Math.min(durationMs, fieldMs(seconds)), span.startMs + 300) };
}

// Annotation and caption fields keep the item at least 200 ms long; a start moved past the end
// carries the end along.
export function itemStartField<T extends Span>(span: T, seconds: number): T {
  const startMs = Math.max(0, fieldMs(seconds));
  return { ...span, startMs, endMs: Math.max(span.endMs, startMs + 200) };
}

export function itemEndField<T extends Span>(span: T, seconds: number, durationMs: number): T {
  return { ...span, endMs: Math.max(Math.min(durationMs, fieldMs(seconds)), span.startMs + 200) };
}

const tenth = (v: number) => Math.round(v * 10) / 10;

// The quick-GIF range in seconds: within the video, at least `minimum` and at most `maximum` long.
export function gifClipRange(start: number, end: number, duration: number, minimum = 0.5, maximum = 15): [number, number] {
  if (!(duration > 0) || !Number.isFinite(duration)) return [0, 0];
  const m = Math.min(duration, Math.max(0.1, minimum));
  let a = Number.isFinite(start) ? start : 0;
  let b = Number.isFinite(end) ? end : duration;
  if (a > b) [a, b] = [b, a];
  a = clamp(a, 0, duration - m);
  b = clamp(b, a + m, duration);
  if (b - a > maximum) b = Math.min(duration, a + Math.max(m, maximum));
  a = tenth(a);
  b = tenth(Math.max(a + Math.min(0.1, duration), Math.min(duration, b)));
  return [a, b];
}

// Seconds of the step guide's key frames: the first 12 markers, else evenly spread frames.
export function stepGuideTimes(markers: readonly RecordingMarker[], durationMs: number): number[] {
  if (markers.length > 0) return markers.slice(0, 12).map((m) => m.tMs / 1000);
  const n = Math.min(6, Math.max(3, Math.ceil(durationMs / 4000)));
  return Array.from({ length: n }, (_, i) => ((durationMs / 1000) * (i + 0.5)) / n);
}

// A click on the preview as a point of the video area (the zoom is not taken into account).
export function videoPointOfCanvas(layout: StudioLayout, px: number, py: number): [number, number] {
  return [
    clamp((px - layout.videoX) / layout.videoWidth, 0.05, 0.95),
    clamp((py - layout.videoY) / layout.videoHeight, 0.05, 0.95),
  ];
}

export interface VideoMetadata {
  durationMs: number;
  width: number;
  height: number;
}

// What the video element learnt about the file goes into the project: a longer duration, and the
// real picture size, on which every stamp's place on the export canvas depends.
export function adoptVideoMetadata(project: StudioProject, meta: VideoMetadata): StudioProject {
  const longer = Number.isFinite(meta.durationMs) && meta.durationMs > project.durationMs;
  const sized = meta.width >= 2 && meta.height >= 2 && (meta.width !== project.sourceWidth || meta.height !== project.sourceHeight);
  if (!longer && !sized) return project;
  return {
    ...project,
    durationMs: longer ? Math.round(meta.durationMs) : project.durationMs,
    sourceWidth: sized ? meta.width : project.sourceWidth,
    sourceHeight: sized ? meta.height : project.sourceHeight,
  };
}

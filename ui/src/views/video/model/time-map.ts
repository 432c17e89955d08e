// How the edited film's clock relates to the source video's: the kept clips laid end to end, each
// played at its own speed. The export builds the same map, so the page's times are the film's.
import { clamp, type ClipSegment } from "./project";

export interface TimeMapEntry {
  id: string;
  sourceStartMs: number;
  sourceEndMs: number;
  outputStartMs: number;
  outputEndMs: number;
  speed: number;
  muted: boolean;
}

export interface TimeMap {
  entries: TimeMapEntry[];
  totalMs: number;
}

export interface OutputHit {
  outputMs: number;
  speed: number;
  muted: boolean;
}

// Clips shorter than this are leftovers of a split and never play.
const MIN_CLIP_MS = 20;

export function clipSpeed(speed: number): number {
  return Number.isFinite(speed) ? clamp(speed, 0.25, 8) : 1;
}

export function buildTimeMap(segments: readonly ClipSegment[], durationMs: number): TimeMap {
  const kept = segments
    .filter((s) => !s.deleted && s.endMs - s.startMs > MIN_CLIP_MS)
    .slice()
    .sort((a, b) => a.startMs - b.startMs);
  const entries: TimeMapEntry[] = [];
  let cursor = 0;
  for (const clip of kept) {
    const start = clamp(clip.startMs, 0, durationMs);
    const end = clamp(clip.endMs, 0, durationMs);
    if (end <= start) continue;
    const speed = clipSpeed(clip.speed);
    const length = Math.max(1, Math.round((end - start) / speed));
    entries.push({ id: clip.id, sourceStartMs: start, sourceEndMs: end, outputStartMs: cursor, outputEndMs: cursor + length, speed, muted: clip.muted });
    cursor += length;
  }
  if (entries.length === 0 && durationMs > 0) {
    entries.push({ id: "seg_full", sourceStartMs: 0, sourceEndMs: durationMs, outputStartMs: 0, outputEndMs: durationMs, speed: 1, muted: false });
    cursor = durationMs;
  }
  return { entries, totalMs: cursor };
}

// The length the page shows for the film; never shorter than 0.2 s.
export function outputDurationMs(map: TimeMap): number {
  return Math.max(200, map.totalMs);
}

export function sourceToOutput(map: TimeMap, sourceMs: number): OutputHit | null {
  for (const e of map.entries) {
    if (sourceMs < e.sourceStartMs || sourceMs > e.sourceEndMs) continue;
    const outputMs = Math.min(e.outputStartMs + Math.round((sourceMs - e.sourceStartMs) / e.speed), e.outputEndMs);
    return { outputMs, speed: e.speed, muted: e.muted };
  }
  return null;
}

// A film time past the end maps to the source's start, as the export's map does.
export function outputToSource(map: TimeMap, outputMs: number): number {
  for (const e of map.entries) {
    if (outputMs < e.outputStartMs || outputMs > e.outputEndMs) continue;
    return Math.min(e.sourceStartMs + Math.round((outputMs - e.outputStartMs) * e.speed), e.sourceEndMs);
  }
  return 0;
}

export function nextActiveSource(map: TimeMap, sourceMs: number): number | null {
  for (const e of map.entries) if (e.sourceEndMs >= sourceMs) return Math.max(sourceMs, e.sourceStartMs);
  return null;
}

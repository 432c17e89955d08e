// The camera and the cursor at a moment: which zoom applies and how far it has eased in, and the
// recorded cursor path smoothed over a short window. Samples are looked up by binary search so a
// long recording costs the same per frame as a short one.
import { clamp, type ClickEvent, type CursorSample, type StudioCursor, type ZoomSegment } from "./project";

export function ease(a: number): number {
  const e = clamp(a, 0, 1);
  return e * e * e * (e * (6 * e - 15) + 10);
}

export interface ZoomState {
  zoom: number;
  centerX: number;
  centerY: number;
  // The view's top-left corner and side, as fractions of the source picture.
  left: number;
  top: number;
  view: number;
}

export interface CursorPoint {
  x: number;
  y: number;
  pressed: boolean;
}

// Index of the first sample after `t` (or, with `inclusive` false, the first at or after it).
function searchSamples(samples: readonly CursorSample[], t: number, inclusive: boolean): number {
  let lo = 0;
  let hi = samples.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    const before = inclusive ? samples[mid].tMs <= t : samples[mid].tMs < t;
    if (before) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

const unit = (v: number) => clamp(v, 0, 1);

// Writes the smoothed position into `out` and answers it, or null without samples or while the
// sample in effect (the last at or before t) lay outside the recorded area, so the pointer leaves
// and comes back at the edge.
export function smoothedCursor(samples: readonly CursorSample[], t: number, smoothing: number, out: CursorPoint = { x: 0, y: 0, pressed: false }): CursorPoint | null {
  const count = samples.length;
  if (count === 0) return null;
  const i = searchSamples(samples, t, true);
  if (samples[i === 0 ? 0 : i - 1].outside) return null;
  const w = Math.round(clamp(smoothing, 0, 1) * 180);
  if (w < 12) {
    let s = samples[0];
    let x = s.x;
    let y = s.y;
    if (i >= count) {
      s = samples[count - 1];
      x = s.x;
      y = s.y;
    } else if (i > 0) {
      s = samples[i - 1];
      const next = samples[i];
      const f = clamp((t - s.tMs) / Math.max(1, next.tMs - s.tMs), 0, 1);
      x = s.x + (next.x - s.x) * f;
      y = s.y + (next.y - s.y) * f;
    }
    out.x = unit(x);
    out.y = unit(y);
    out.pressed = s.pressed;
    return out;
  }
  const k = Math.max(12, 0.45 * w);
  const from = t - w;
  const to = t + Math.floor(w / 3);
  let first = searchSamples(samples, from, false);
  let sumX = 0;
  let sumY = 0;
  let sumW = 0;
  let pressed = false;
  for (; first < count && samples[first].tMs <= to; ++first) {
    const s = samples[first];
    const d = (s.tMs - t) / k;
    const weight = Math.max(0.01, Math.exp(-0.5 * d * d));
    sumX += unit(s.x) * weight;
    sumY += unit(s.y) * weight;
    sumW += weight;
    if (s.pressed && Math.abs(s.tMs - t) <= 80) pressed = true;
  }
  if (sumW === 0) {
    const s = samples[Math.min(i, count - 1)];
    out.x = unit(s.x);
    out.y = unit(s.y);
    out.pressed = s.pressed;
    return out;
  }
  out.x = unit(sumX / sumW);
  out.y = unit(sumY / sumW);
  out.pressed = pressed;
  return out;
}

const followPoint: CursorPoint = { x: 0, y: 0, pressed: false };

export function zoomAt(zooms: readonly ZoomSegment[], samples: readonly CursorSample[], t: number, out: ZoomState = { zoom: 1, centerX: 0.5, centerY: 0.5, left: 0, top: 0, view: 1 }): ZoomState {
  let zoom = 1;
  let cx = 0.5;
  let cy = 0.5;
  for (const seg of zooms) {
    if (!(seg.startMs <= t && t <= seg.endMs && seg.endMs > seg.startMs)) continue;
    const s = clamp(seg.scale, 1, 3.5);
    const e = Math.max(1, Math.min(Math.floor((seg.endMs - seg.startMs) / 2), clamp(seg.easingMs, 80, 900)));
    const v = t < seg.startMs + e ? ease((t - seg.startMs) / e) : t > seg.endMs - e ? ease((seg.endMs - t) / e) : 1;
    let fx = seg.focusX;
    let fy = seg.focusY;
    if (seg.autoFollow && samples.length > 0) {
      // A zoom that follows a pointer gone off the recorded area shows the whole picture.
      if (!smoothedCursor(samples, t, 0.85, followPoint)) break;
      fx = followPoint.x;
      fy = followPoint.y;
    }
    zoom = 1 + (s - 1) * v;
    const h = 0.5 / zoom;
    cx = clamp(0.5 + (fx - 0.5) * v, h, 1 - h);
    cy = clamp(0.5 + (fy - 0.5) * v, h, 1 - h);
    break;
  }
  const view = 1 / zoom;
  out.zoom = zoom;
  out.centerX = cx;
  out.centerY = cy;
  out.view = view;
  out.left = clamp(cx - view / 2, 0, 1 - view);
  out.top = clamp(cy - view / 2, 0, 1 - view);
  return out;
}

export interface CursorState {
  visible: boolean;
  x: number;
  y: number;
  // 0..1 while a click's ring spreads, else −1.
  ripple: number;
}

const IDLE_MS = 2200;
const RIPPLE_MS = 420;
const idlePoint: CursorPoint = { x: 0, y: 0, pressed: false };
const herePoint: CursorPoint = { x: 0, y: 0, pressed: false };

function clickedWithin(clicks: readonly ClickEvent[], t: number, span: number): boolean {
  for (const c of clicks) if (c.tMs <= t && t - c.tMs <= span) return true;
  return false;
}

export function cursorAt(cursor: StudioCursor, samples: readonly CursorSample[], clicks: readonly ClickEvent[], t: number, out: CursorState = { visible: false, x: 0, y: 0, ripple: -1 }): CursorState {
  out.visible = false;
  out.ripple = -1;
  if (!cursor.enabled || !smoothedCursor(samples, t, cursor.smoothing, herePoint)) return out;
  out.x = herePoint.x;
  out.y = herePoint.y;
  out.visible = true;
  if (cursor.hideWhenIdle && samples.length >= 2 && t > IDLE_MS) {
    smoothedCursor(samples, Math.max(0, t - IDLE_MS), 0.2, idlePoint);
    const still = Math.hypot(herePoint.x - idlePoint.x, herePoint.y - idlePoint.y) < 0.004;
    if (still && !clickedWithin(clicks, t, IDLE_MS)) out.visible = false;
  }
  if (cursor.clickRipple) {
    for (let i = clicks.length - 1; i >= 0; --i) {
      const c = clicks[i];
      if (c.tMs <= t && t - c.tMs <= RIPPLE_MS) {
        out.ripple = (t - c.tMs) / RIPPLE_MS;
        break;
      }
    }
  }
  return out;
}

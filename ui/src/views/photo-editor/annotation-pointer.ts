// Drawing, selecting, moving and resizing annotations on the editor's canvas with the pointer.
// Annotations live in output pixels (after crop and resize); the pointer is mapped there through
// the layout of the last preview.
import type { RefObject } from "preact";
import { useRef } from "preact/hooks";
import {
  constrainEnd,
  dragAnnotationHandle,
  hitTest,
  keepsDraft,
  moveAnnotation,
  newAnnotationId,
  nextStepNumber,
  type Annotation,
  type AnnotationHandle,
} from "../../shared/annotate/annotations";
import { clamp, type Point } from "../../shared/annotate/shapes";
import type { PhotoEditState } from "./edit-state";
import type { ToolSettings } from "./panels";
import type { Layout } from "./render";

export interface TextDraft {
  at: Point;
  left: number;
  top: number;
  value: string;
}

// Where a press at `canvasPoint` (pixels of the shown canvas, `shown` its displayed size) lies in
// output pixels, clamped to the output.
export function toOutputPoint(canvasPoint: Point, shown: { width: number; height: number }, layout: Layout): Point {
  const cx = (canvasPoint.x / Math.max(1, shown.width)) * layout.canvas.width - layout.padding;
  const cy = (canvasPoint.y / Math.max(1, shown.height)) * layout.canvas.height - layout.padding;
  return {
    x: clamp((cx / layout.layer.width) * layout.output.width, 0, layout.output.width),
    y: clamp((cy / layout.layer.height) * layout.output.height, 0, layout.output.height),
  };
}

// The text editor's corner: the press point kept 260 px from the stage's right and 110 px from its
// bottom, and at least 16 px from its left and top (that rule wins).
export function placeTextDraft(press: Point, stage: { width: number; height: number }): { left: number; top: number } {
  return {
    left: Math.max(16, Math.min(press.x, stage.width - 260)),
    top: Math.max(16, Math.min(press.y, stage.height - 110)),
  };
}

// A finished draft is added when it is a stroke of two points or more, or spans 4 px or more.
export function keepsPhotoDraft(a: Annotation): boolean {
  if (a.tool === "pen" || a.tool === "highlight") return a.points.length >= 2;
  return Math.hypot(a.endX - a.startX, a.endY - a.startY) >= 4;
}

export function draftAnnotation(tools: ToolSettings, at: Point, id = newAnnotationId()): Annotation {
  return {
    id,
    tool: tools.tool === "select" ? "rect" : tools.tool,
    color: tools.color,
    strokeWidth: tools.strokeWidth,
    startX: at.x,
    startY: at.y,
    endX: at.x,
    endY: at.y,
    points: tools.tool === "pen" || tools.tool === "highlight" ? [{ ...at }] : [],
    filled: tools.filled,
    mosaicBlockSize: tools.mosaicBlockSize,
    blurRadius: tools.blurRadius,
  };
}

interface Options {
  active: boolean;
  canvasRef: RefObject<HTMLCanvasElement>;
  layoutRef: RefObject<Layout | null>;
  stageRef: RefObject<HTMLElement>;
  editRef: RefObject<PhotoEditState>;
  tools: ToolSettings;
  selectedId: string | null;
  setSelectedId: (id: string | null) => void;
  change: (next: PhotoEditState, record?: boolean) => void;
  beginDrag: () => void;
  setEditLive: (next: PhotoEditState) => void;
  openText: (draft: TextDraft) => void;
}

type Gesture =
  | { kind: "draw"; draft: Annotation; base: PhotoEditState }
  | { kind: "move"; id: string; from: Point; start: Annotation; recorded: boolean }
  | { kind: "resize"; id: string; handle: AnnotationHandle; recorded: boolean };

export function useAnnotationPointer(o: Options) {
  const gesture = useRef<Gesture | null>(null);

  const pointAt = (e: PointerEvent): Point | null => {
    const canvas = o.canvasRef.current;
    const layout = o.layoutRef.current;
    if (!canvas || !layout) return null;
    const r = canvas.getBoundingClientRect();
    return toOutputPoint({ x: e.clientX - r.left, y: e.clientY - r.top }, { width: r.width, height: r.height }, layout);
  };
  const current = () => o.editRef.current as PhotoEditState;
  const replace = (list: Annotation[], a: Annotation) => list.map((x) => (x.id === a.id ? a : x));

  const onPointerDown = (e: PointerEvent) => {
    if (!o.active || e.button !== 0) return;
    const p = pointAt(e);
    if (!p) return;
    try {
      (e.currentTarget as Element).setPointerCapture(e.pointerId);
    } catch {
      // A pointer the window no longer tracks: the drag still follows its events on the canvas.
    }
    const s = current();
    const tool = o.tools.tool;
    if (tool === "select") {
      const hit = hitTest(s.annotations, p, o.selectedId);
      if (!hit) return o.setSelectedId(null);
      o.setSelectedId(hit.id);
      const start = s.annotations.find((a) => a.id === hit.id);
      if (!start) return;
      gesture.current = hit.handle
        ? { kind: "resize", id: hit.id, handle: hit.handle, recorded: false }
        : { kind: "move", id: hit.id, from: p, start, recorded: false };
      return;
    }
    if (tool === "stepNumber") {
      const badge = { ...draftAnnotation(o.tools, p), stepNumber: nextStepNumber(s.annotations) };
      o.change({ ...s, annotations: [...s.annotations, badge] });
      o.setSelectedId(badge.id);
      return;
    }
    if (tool === "text") {
      const stage = o.stageRef.current;
      const sr = stage?.getBoundingClientRect();
      const press = sr ? { x: e.clientX - sr.left, y: e.clientY - sr.top } : { x: 16, y: 16 };
      const place = placeTextDraft(press, { width: sr?.width ?? 900, height: sr?.height ?? 640 });
      o.openText({ at: p, ...place, value: "" });
      return;
    }
    gesture.current = { kind: "draw", draft: draftAnnotation(o.tools, p), base: s };
  };

  const onPointerMove = (e: PointerEvent) => {
    const g = gesture.current;
    if (!g) return;
    const p = pointAt(e);
    if (!p) return;
    const s = current();
    if (g.kind === "draw") {
      const d = g.draft;
      const end = e.shiftKey ? constrainEnd(d.tool, { x: d.startX, y: d.startY }, p) : p;
      g.draft = { ...d, endX: end.x, endY: end.y, points: d.points.length ? [...d.points, { ...p }] : d.points };
      // The pending shape is drawn with the others but not kept until release.
      o.setEditLive({ ...g.base, annotations: [...g.base.annotations, g.draft] });
      return;
    }
    if (!g.recorded) o.beginDrag();
    g.recorded = true;
    const a = s.annotations.find((x) => x.id === g.id);
    if (!a) return;
    const next = g.kind === "move" ? moveAnnotation(g.start, p.x - g.from.x, p.y - g.from.y) : dragAnnotationHandle(a, g.handle, p);
    o.setEditLive({ ...s, annotations: replace(s.annotations, next) });
  };

  const onPointerUp = () => {
    const g = gesture.current;
    gesture.current = null;
    if (!g || g.kind !== "draw") return;
    o.setEditLive(g.base);
    if (!keepsPhotoDraft(g.draft) || !keepsDraft(g.draft)) return;
    o.change({ ...g.base, annotations: [...g.base.annotations, g.draft] });
    o.setSelectedId(g.draft.id);
  };

  const confirmText = (draft: TextDraft) => {
    const text = draft.value.trim();
    if (!text) return;
    const s = current();
    const a: Annotation = {
      ...draftAnnotation({ ...o.tools, tool: "text" }, draft.at),
      text,
      fontSize: Math.max(15, 3 * o.tools.strokeWidth + 10),
      backgroundColor: o.tools.textBackground,
    };
    o.change({ ...s, annotations: [...s.annotations, a] });
    o.setSelectedId(a.id);
  };

  return {
    handlers: { onPointerDown, onPointerMove, onPointerUp, onPointerCancel: onPointerUp },
    confirmText,
  };
}

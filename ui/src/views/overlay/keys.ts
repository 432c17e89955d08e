// The overlay's keyboard map: which effect a key press has in the page's current state. The first
// matching row wins; the view carries the effect out.
import type { ToolId } from "../../shared/annotate/annotations";
import type { ColorFormat } from "./color";

export interface KeyInput {
  key: string;
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
  composing: boolean;
}

export interface KeyContext {
  mode: string;
  hasSelection: boolean;
  textEditorOpen: boolean;
  focusInInput: boolean;
  qrCardOpen: boolean;
  pageTextSelected: boolean;
  beautifyOpen: boolean;
  busy: boolean;
  displayCount: number;
  annotationSelected: boolean;
  tool: ToolId;
}

export type KeyEffect =
  | { kind: "commitText" }
  | { kind: "cancelText" }
  | { kind: "leaveInput" }
  | { kind: "closeQr" }
  | { kind: "closeBeautify" }
  | { kind: "cancelCapture" }
  | { kind: "nextDisplay" }
  | { kind: "selectAll" }
  | { kind: "action"; action: "copy" | "save" | "dock" | "pin" }
  | { kind: "undo" }
  | { kind: "redo" }
  | { kind: "pickColor"; keepOpen: boolean }
  | { kind: "startRecording" }
  | { kind: "startGif" }
  | { kind: "startFullScroll" }
  | { kind: "copyWholeDisplay" }
  | { kind: "clearAnnotations" }
  | { kind: "deleteAnnotation" }
  | { kind: "moveCursor"; dx: number; dy: number }
  | { kind: "nextFormat" }
  | { kind: "setFormat"; format: ColorFormat }
  | { kind: "resizeSelection"; dw: number; dh: number }
  | { kind: "moveEdge"; edge: "left" | "top"; delta: number }
  | { kind: "moveSelection"; dx: number; dy: number }
  | { kind: "navigateHistory"; step: -1 | 1 }
  | { kind: "copyColor" }
  | { kind: "toggleFilled" }
  | { kind: "tool"; tool: ToolId }
  | null;

export const isRecordingMode = (mode: string) => mode === "record_fullscreen" || mode === "record_region";

export const TOOL_KEYS: Record<string, ToolId> = {
  v: "select",
  "1": "rect",
  "2": "ellipse",
  "3": "arrow",
  "4": "line",
  "5": "pen",
  "6": "highlight",
  "7": "stepNumber",
  "8": "text",
  t: "text",
  "9": "ruler",
  m: "mosaic",
  b: "blur",
  e: "eraser",
  l: "loupe",
  s: "spotlight",
};

const ARROWS: Record<string, [number, number]> = {
  arrowleft: [-1, 0],
  arrowright: [1, 0],
  arrowup: [0, -1],
  arrowdown: [0, 1],
};
const WASD: Record<string, [number, number]> = { a: [-1, 0], d: [1, 0], w: [0, -1], s: [0, 1] };
const FORMAT_KEYS: Record<string, ColorFormat> = { "1": "hex", "2": "hex_no_hash", "3": "rgb", "4": "hsl", "5": "tailwind" };

function escapeEffect(c: KeyContext): KeyEffect {
  if (c.textEditorOpen) return { kind: "cancelText" };
  if (c.focusInInput) return { kind: "leaveInput" };
  if (c.qrCardOpen) return { kind: "closeQr" };
  if (c.beautifyOpen) return { kind: "closeBeautify" };
  return { kind: "cancelCapture" };
}

function ctrlEffect(k: string, e: KeyInput, c: KeyContext, recording: boolean, eyedropper: boolean): KeyEffect | undefined {
  if (k === "a" && !eyedropper) return { kind: "selectAll" };
  if (k === "c" && c.hasSelection && !recording) return c.qrCardOpen && c.pageTextSelected ? null : { kind: "action", action: "copy" };
  if (k === "z" && !recording) return { kind: "undo" };
  if (k === "y" && !recording) return { kind: "redo" };
  if (k === "s" && !recording) return { kind: "action", action: "save" };
  if (k === "d" && c.hasSelection && !recording && !eyedropper) return { kind: "action", action: "dock" };
  if (e.shift && (k === "delete" || k === "backspace")) return { kind: "clearAnnotations" };
  return undefined;
}

function enterEffect(e: KeyInput, c: KeyContext, recording: boolean, eyedropper: boolean): KeyEffect | undefined {
  if (eyedropper) return { kind: "pickColor", keepOpen: e.shift };
  if (recording) return { kind: "startRecording" };
  if (c.mode === "gif_region" && c.hasSelection) return { kind: "startGif" };
  if (c.mode === "scroll" && !c.hasSelection) return { kind: "startFullScroll" };
  if (c.mode === "standard" && !c.hasSelection) return { kind: "copyWholeDisplay" };
  if (c.hasSelection) return { kind: "action", action: "copy" };
  return undefined;
}

function arrowEffect(k: string, e: KeyInput, c: KeyContext, eyedropper: boolean): KeyEffect | undefined {
  const step = e.shift ? 10 : 1;
  const arrow = ARROWS[k];
  const moveKey = arrow ?? (e.ctrl || e.alt ? undefined : WASD[k]);
  if (moveKey && !e.ctrl && !e.alt && (eyedropper || !c.hasSelection)) {
    return { kind: "moveCursor", dx: moveKey[0] * step, dy: moveKey[1] * step };
  }
  if (!arrow || !c.hasSelection) return undefined;
  if (e.ctrl) return { kind: "resizeSelection", dw: arrow[0] * step, dh: arrow[1] * step };
  if (e.alt) return arrow[0] !== 0 ? { kind: "moveEdge", edge: "left", delta: arrow[0] * step } : { kind: "moveEdge", edge: "top", delta: arrow[1] * step };
  return { kind: "moveSelection", dx: arrow[0] * step, dy: arrow[1] * step };
}

export function keyEffect(e: KeyInput, c: KeyContext): KeyEffect {
  if (e.composing) return null;
  const k = e.key.toLowerCase();
  const recording = isRecordingMode(c.mode);
  const eyedropper = c.mode === "eyedropper";
  if (c.textEditorOpen && k === "enter" && !e.shift) return { kind: "commitText" };
  if (k === "escape") return escapeEffect(c);
  if (c.textEditorOpen || c.focusInInput) return null;
  if (k === "tab") return !c.busy && c.displayCount > 1 && c.mode !== "re_annotate" ? { kind: "nextDisplay" } : null;
  if (e.ctrl) {
    const effect = ctrlEffect(k, e, c, recording, eyedropper);
    if (effect !== undefined) return effect;
  }
  if (k === "enter") return enterEffect(e, c, recording, eyedropper) ?? null;
  if ((k === "delete" || k === "backspace") && c.annotationSelected) return { kind: "deleteAnnotation" };
  const arrow = arrowEffect(k, e, c, eyedropper);
  if (arrow !== undefined) return arrow;
  if (e.ctrl || e.alt) return null;
  if (eyedropper && k === "f") return { kind: "nextFormat" };
  if (eyedropper && FORMAT_KEYS[k]) return { kind: "setFormat", format: FORMAT_KEYS[k] };
  if ((k === "," || k === ".") && !eyedropper && !recording) return { kind: "navigateHistory", step: k === "," ? -1 : 1 };
  if (k === "c") return { kind: "copyColor" };
  if (k === "f") return c.hasSelection && (c.tool === "rect" || c.tool === "ellipse") ? { kind: "toggleFilled" } : { kind: "nextFormat" };
  if (eyedropper || recording) return null;
  if (k === "p") return c.hasSelection ? { kind: "action", action: "pin" } : null;
  const tool = TOOL_KEYS[k];
  return tool ? { kind: "tool", tool } : null;
}

// What the keys of the clipboard popup and the teleprompter do, and the two small pieces of
// arithmetic beside them (the kept selection, one scroll step), apart from the views so that
// tables of cases can drive them.

export interface ClipboardEntryRow {
  id: string;
  kind: "text" | "link" | "color" | "code" | "image";
  previewText: string;
  textContent: string;
  frameId: string;
  imageWidth: number;
  imageHeight: number;
  colorHex?: string | null;
  sourceApp: string;
  ocrText: string;
  isSensitive: boolean;
  sensitiveLabel: string;
  pinned: boolean;
  note: string;
}

export interface KeyPress {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  isComposing?: boolean;
}

export type PopupKeyAction =
  | { kind: "close" }
  | { kind: "move"; delta: 1 | -1 }
  | { kind: "copy"; row: "selected" | number; plain: boolean }
  | { kind: "pin" }
  | { kind: "dock" }
  | { kind: "star" };

// The quick keys reach the first nine rows; on this platform the modifier is always Ctrl.
export const QUICK_KEY_ROWS = 9;
export const QUICK_KEY_MODIFIER = "Ctrl+";

function quickDigit(press: KeyPress): number | null {
  // With Shift held the key reads "@" or "#", so the physical key decides.
  const fromCode = /^(?:Digit|Numpad)([1-9])$/.exec(press.code ?? "");
  const digit = fromCode ? fromCode[1] : /^[1-9]$/.test(press.key) ? press.key : null;
  return digit === null ? null : Number(digit);
}

// `inSearch`: the focus is in the search box, where letters are typed, not acted on.
export function popupKeyAction(press: KeyPress, inSearch: boolean): PopupKeyAction | null {
  if (press.isComposing || press.key === "Process") return null;
  if (press.key === "Escape") return { kind: "close" };
  if (press.key === "ArrowDown") return { kind: "move", delta: 1 };
  if (press.key === "ArrowUp") return { kind: "move", delta: -1 };
  if (press.ctrlKey && !press.altKey) {
    const digit = quickDigit(press);
    if (digit !== null) return { kind: "copy", row: digit - 1, plain: press.shiftKey };
  }
  if (press.key === "Enter") return { kind: "copy", row: "selected", plain: press.shiftKey };
  if (inSearch || press.ctrlKey || press.metaKey || press.altKey) return null;
  switch (press.key.toLowerCase()) {
    case "p": return { kind: "pin" };
    case "d": return { kind: "dock" };
    case "s": return { kind: "star" };
    default: return null;
  }
}

// Down from the last row comes back to the first, Up from the first goes to the last.
export function movedSelection(index: number, delta: 1 | -1, count: number): number {
  if (count <= 0) return 0;
  return (((index + delta) % count) + count) % count;
}

// After a reload that keeps the selection: the row of the entry selected before, or the same index
// when that entry is gone (the last row when the list got shorter).
export function keptSelection(previousId: string | null, index: number, rows: readonly ClipboardEntryRow[]): number {
  const found = previousId === null ? -1 : rows.findIndex((row) => row.id === previousId);
  if (found >= 0) return found;
  if (rows.length === 0) return 0;
  return Math.min(index, rows.length - 1);
}

export type TeleprompterKeyAction = "save" | "close" | "toggle-scroll" | "top";

export function teleprompterKeyAction(press: KeyPress, editing: boolean): TeleprompterKeyAction | null {
  if (press.isComposing || press.key === "Process") return null;
  if (press.key === "Escape") return editing ? "save" : "close";
  if (editing) return (press.ctrlKey || press.metaKey) && press.key === "Enter" ? "save" : null;
  if (press.ctrlKey || press.metaKey || press.altKey) return null;
  if (press.key === " " || press.code === "Space") return "toggle-scroll";
  if (press.key === "r" || press.key === "R") return "top";
  return null;
}

export const TELEPROMPTER_MAX_STEP_SECONDS = 0.1;

// One animation frame of scrolling. `end` is how far the text can scroll; a text shorter than the
// view (end 0) keeps scrolling in place and never stops on its own.
export function scrollStep(top: number, end: number, speed: number, elapsedMs: number): { top: number; stop: boolean } {
  const seconds = Math.min(Math.max(elapsedMs, 0) / 1000, TELEPROMPTER_MAX_STEP_SECONDS);
  if (end <= 0) return { top: 0, stop: false };
  const next = top + speed * seconds;
  return next >= end ? { top: end, stop: true } : { top: next, stop: false };
}

// What the pin page derives from its record: the snapped rotation, the size class, the steps of
// the wheel and keys, and what an action word asks of the native side.
export interface PinMeta {
  pinId: string;
  windowLabel: string;
  frameId: string;
  x: number;
  y: number;
  width: number;
  height: number;
  originalWidth: number;
  originalHeight: number;
  scale: number;
  opacity: number;
  collapsed: boolean;
  topmost: boolean;
  createdAt: number;
  groupId: string;
  clickThrough: boolean;
  rotationDeg: number;
  flipHorizontal: boolean;
  flipVertical: boolean;
  grayscale: boolean;
  thumbnailMode: boolean;
  locked: boolean;
  isTextCard: boolean;
  cardText?: string;
}

export type SizeClass = "micro" | "compact" | "full";

export const LOCKED_NOTE = "贴图已锁定 (L 解锁)";
export const NOTICE_MS = 1400;

export function snapRotation(value: number): number {
  if (!Number.isFinite(value)) return 0;
  const r = ((Math.round(value) % 360) + 360) % 360;
  return (Math.floor((r + 45) / 90) * 90) % 360;
}

export function sizeClass(width: number, height: number): SizeClass {
  if (width < 170 || height < 64) return "micro";
  if (width < 360 || height < 110) return "compact";
  return "full";
}

export function isSmallWindow(width: number, height: number): boolean {
  return width < 180 || height < 80;
}

const round2 = (v: number) => Math.round(v * 100) / 100;
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function stepScale(scale: number, delta: number): number {
  return clamp(round2(scale + delta), 0.3, 3);
}

export function stepOpacity(opacity: number, delta: number): number {
  return clamp(round2(opacity + delta), 0.2, 1);
}

// The factor by which the pin loads its frame shrunk (the native side serves 2 and 4): the largest
// whose image still has the pixels the window shows at this scale. Zooming past it loads the next.
export function frameShrink(scale: number): number {
  if (!Number.isFinite(scale) || scale <= 0) return 1;
  let chosen = 1;
  for (const f of [2, 4]) if (1 / f >= scale) chosen = f;
  return chosen;
}

export function orientationText(deg: number): string {
  switch (deg) {
    case 90: return "90°（右转）";
    case 180: return "180°（倒置）";
    case 270: return "270°（左转）";
    default: return "0°（正常）";
  }
}

// A transform the page sends for an action word, with its notice; none when the action is not a
// transform (or is refused, which `note` then says).
export interface TransformPlan {
  args?: Record<string, unknown>;
  note?: string;
}

export function planTransform(action: string, pin: PinMeta): TransformPlan | null {
  const rot = snapRotation(pin.rotationDeg);
  const turn = (to: number, prefix: string): TransformPlan =>
    pin.locked ? { note: LOCKED_NOTE } : { args: { rotationDeg: snapRotation(to) }, note: prefix + orientationText(snapRotation(to)) };
  switch (action) {
    case "rotate_cw": return turn(rot + 90, "旋转 ");
    case "rotate_ccw": return turn(rot - 90, "旋转 ");
    case "rotate_180": return turn(rot + 180, "旋转 ");
    case "set_rot_0": return turn(0, "方向 ");
    case "set_rot_90": return turn(90, "方向 ");
    case "set_rot_180": return turn(180, "方向 ");
    case "set_rot_270": return turn(270, "方向 ");
    case "flip_h":
      if (pin.locked) return { note: LOCKED_NOTE };
      return { args: { flipHorizontal: !pin.flipHorizontal }, note: pin.flipHorizontal ? "已取消水平镜像" : "已水平镜像" };
    case "flip_v":
      if (pin.locked) return { note: LOCKED_NOTE };
      return { args: { flipVertical: !pin.flipVertical }, note: pin.flipVertical ? "已取消垂直翻转" : "已垂直翻转" };
    case "zoom_in":
    case "zoom_out": {
      if (pin.collapsed) return {};
      if (pin.locked) return { note: LOCKED_NOTE };
      const scale = stepScale(pin.scale, action === "zoom_in" ? 0.1 : -0.1);
      return { args: { scale }, note: `${Math.round(scale * 100)}%` };
    }
    case "opacity_100":
    case "opacity_80":
    case "opacity_60":
    case "opacity_40": {
      const opacity = clamp(Number(action.slice(8)) / 100, 0.2, 1);
      return { args: { opacity }, note: `透明度 ${Math.round(opacity * 100)}%` };
    }
    case "toggle_thumbnail":
      return { args: { thumbnailMode: !pin.thumbnailMode }, note: pin.thumbnailMode ? "已还原贴图尺寸" : "缩略图模式 (M 还原)" };
    case "toggle_lock":
      return { args: { locked: !pin.locked }, note: pin.locked ? "已解除锁定" : "已锁定 (L 解锁)" };
    case "toggle_grayscale":
      return { args: { grayscale: !pin.grayscale }, note: pin.grayscale ? "恢复彩色" : "灰阶对比开" };
    case "toggle_collapse":
      return { args: { collapsed: !pin.collapsed } };
    case "reset":
      return {
        args: { locked: false, scale: 1, opacity: 1, rotationDeg: 0, flipHorizontal: false, flipVertical: false, grayscale: false, thumbnailMode: false },
        note: "已恢复 100%",
      };
    default:
      return null;
  }
}

// The action word of a key press; none for keys the pin does not use. Arrows are nudges.
export interface KeyPress {
  key: string;
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
}

export function actionForKey(k: KeyPress): string | null {
  if (k.key === "Escape") return "close";
  if (k.ctrl && (k.key === "c" || k.key === "C")) return "copy";
  if (k.ctrl && (k.key === "s" || k.key === "S")) return "save";
  if (k.key === " ") return "toggle_collapse";
  if (k.key === "0") return "reset";
  if (k.key === "+" || k.key === "=") return "zoom_in";
  if (k.key === "-" || k.key === "_") return "zoom_out";
  if (k.key === "[" || (k.ctrl && k.key === "ArrowDown")) return "opacity_down";
  if (k.key === "]" || (k.ctrl && k.key === "ArrowUp")) return "opacity_up";
  if (k.alt) {
    const turns: Record<string, string> = { ArrowUp: "set_rot_0", ArrowRight: "set_rot_90", ArrowDown: "set_rot_180", ArrowLeft: "set_rot_270" };
    if (turns[k.key]) return turns[k.key];
  }
  if (k.key.startsWith("Arrow")) return "nudge";
  if (k.ctrl || k.alt) return null;
  const letters: Record<string, string> = {
    r: "rotate_cw", R: k.shift ? "rotate_ccw" : "rotate_cw", h: "flip_h", H: "flip_h", v: "flip_v", V: "flip_v",
    m: "toggle_thumbnail", M: "toggle_thumbnail", l: "toggle_lock", L: "toggle_lock", g: "toggle_grayscale",
    G: "toggle_grayscale", o: "ocr", O: "ocr", q: "qr", Q: "qr", e: "re_annotate", E: "re_annotate",
    d: "move_to_split_dock", D: "move_to_split_dock", c: "compare_pin", C: "compare_pin", t: "toggle_click_through",
    T: "toggle_click_through",
  };
  return letters[k.key] ?? null;
}

export function nudgeStep(key: string, shift: boolean): { dx: number; dy: number } {
  const n = shift ? 10 : 1;
  switch (key) {
    case "ArrowLeft": return { dx: -n, dy: 0 };
    case "ArrowRight": return { dx: n, dy: 0 };
    case "ArrowUp": return { dx: 0, dy: -n };
    default: return { dx: 0, dy: n };
  }
}

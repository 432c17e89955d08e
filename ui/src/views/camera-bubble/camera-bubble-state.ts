// The camera bubble's record as the page changes it; no DOM here.
import type { CameraBubbleConfig, CameraBubbleCorner, CameraBubbleShape, CameraBubbleSize } from "../../client/commands/recorder";

export function defaultBubbleConfig(): CameraBubbleConfig {
  return { enabled: false, shape: "circle", size: "medium", corner: "bottom_left", mirrored: true, excludeFromCapture: false };
}

const SHAPES: CameraBubbleShape[] = ["circle", "rounded", "wide"];
const SIZES: CameraBubbleSize[] = ["small", "medium", "large"];
const CORNERS: CameraBubbleCorner[] = ["bottom_left", "bottom_right", "top_right", "top_left"];
export const SHAPE_LABELS: Record<CameraBubbleShape, string> = { circle: "圆形", rounded: "圆角", wide: "宽屏" };
export const SIZE_LABELS: Record<CameraBubbleSize, string> = { small: "小", medium: "中", large: "大" };
export const FRAME_RADIUS: Record<CameraBubbleShape, string> = { circle: "9999px", rounded: "26px", wide: "16px" };

function next<T>(list: T[], current: T): T {
  const at = list.indexOf(current);
  return list[(at + 1) % list.length];
}

export const nextShape = (s: CameraBubbleShape) => next(SHAPES, s);
export const nextSize = (s: CameraBubbleSize) => next(SIZES, s);
export const nextCorner = (c: CameraBubbleCorner) => next(CORNERS, c);

// The camera after the current one in the list, the first when the current one is not in it.
export function nextDevice(devices: string[], current: string | null | undefined): string | undefined {
  if (devices.length === 0) return undefined;
  const at = current ? devices.indexOf(current) : -1;
  return devices[(at + 1) % devices.length];
}

export function cameraErrorText(e: unknown): string {
  const text = e instanceof Error ? `${e.name} ${e.message}` : String(e);
  return /NotAllowed|Permission/.test(text) ? "未授予摄像头访问权限" : "未检测到摄像头设备或被其他软件占用";
}

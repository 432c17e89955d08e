// The plain shapes the annotation engine measures with, shared by every page that draws on it.
import type { RectArea } from "../../client/types";

export type Rect = RectArea;
export interface Point {
  x: number;
  y: number;
}
export interface Size {
  width: number;
  height: number;
}

export const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

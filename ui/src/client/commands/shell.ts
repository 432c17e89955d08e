// Commands of the application shell that views call.
import type { DisplayInfo } from "../types";
import { callOr } from "./local";

export const listDisplays = () =>
  callOr<DisplayInfo[]>("list_displays", {}, () => [
    { displayId: 0, name: "主显示器 (预览)", x: 0, y: 0, widthPx: 1920, heightPx: 1080, scaleFactor: 1, isDefault: true },
  ]);

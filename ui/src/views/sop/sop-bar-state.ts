// What the SOP bar shows of the recorder's state, apart from the view itself.
import type { SopRecorderState } from "../../client/commands/sop";

export const REFRESH_MS = 1000;

// Shown until the recorder first answers.
export const PLACEHOLDER_STATE: SopRecorderState = {
  status: "recording",
  sessionId: "",
  title: "操作步骤手册",
  stepCount: 0,
  elapsedMs: 0,
  captureActiveWindow: true,
  capturedHistoryIds: [],
  lastStepTitle: "",
  statusMessage: "点击任意界面自动捕获步骤",
};

// MM:SS of whole seconds; the minutes are not wrapped into hours.
export function formatElapsed(elapsedMs: number): string {
  const seconds = Math.max(0, Math.floor(elapsedMs / 1000));
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${pad(Math.floor(seconds / 60))}:${pad(seconds % 60)}`;
}

export const scopeLabel = (captureWindow: boolean) => (captureWindow ? "仅窗口" : "全屏幕");
export const scopeTooltip = (captureWindow: boolean) =>
  captureWindow ? "当前仅裁切目标应用窗口，点击切换为完整屏幕" : "当前捕获完整屏幕，点击切换为仅裁切目标应用窗口";

export const BAR_TOOLTIP = "正常操作目标软件，每次鼠标左键点击将自动截图并高亮步骤序号";

// A payload of "sop-recorder-updated" that may replace the shown state.
export function isRecorderState(payload: unknown): payload is SopRecorderState {
  return !!payload && typeof payload === "object" && Object.keys(payload).length > 0 && "status" in payload;
}

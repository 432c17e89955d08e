// Smart redaction's findings as mosaic annotations: each rectangle (pixels of the scanned crop)
// is mapped back to page coordinates so the user can still undo or adjust it.
import type { SmartRedactFinding } from "../../client/commands/tools";
import type { Annotation } from "./annotations";
import type { Rect, Size } from "./shapes";

export const NO_FINDINGS_TEXT = "未检测到手机号、身份证、银行卡、金额或密钥等敏感信息";
export const REDACTING_LABEL = "脱敏中…";
export const redactedText = (count: number) => `离线智能脱敏已自动打码 ${count} 处敏感信息（支持撤销与微调）`;
export const redactFailedText = (error: string) => `智能脱敏失败：${error}`;

// How the mosaics look: the overlay's are black, 5 wide, in 12 px blocks; the photo editor gives its own.
export interface MosaicStyle {
  color: string;
  strokeWidth: number;
  mosaicBlockSize: number;
}
export const OVERLAY_MOSAIC_STYLE: MosaicStyle = { color: "#000000", strokeWidth: 5, mosaicBlockSize: 12 };

// `crop` is the scanned rectangle in frame pixels; the stage shows the whole frame.
export function findingsToAnnotations(
  findings: SmartRedactFinding[],
  crop: Rect,
  frame: Size,
  stage: Rect,
  now = Date.now(),
  style: MosaicStyle = OVERLAY_MOSAIC_STYLE,
): Annotation[] {
  const perCssX = stage.width > 0 ? frame.width / stage.width : 1;
  const perCssY = stage.height > 0 ? frame.height / stage.height : 1;
  return findings.map((f, index) => {
    const x = stage.x + (crop.x + f.rect.x) / perCssX;
    const y = stage.y + (crop.y + f.rect.y) / perCssY;
    return {
      id: `pii_${now}_${index}`,
      tool: "mosaic",
      color: style.color,
      strokeWidth: style.strokeWidth,
      mosaicBlockSize: style.mosaicBlockSize,
      startX: x,
      startY: y,
      endX: x + f.rect.width / perCssX,
      endY: y + f.rect.height / perCssY,
      points: [],
    };
  });
}

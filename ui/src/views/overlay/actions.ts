// Which request an action sends: the cheap region request when the pixels are unchanged, the
// composited pixels when annotations or a watermark must be burnt in.
import { imageSaveName } from "../../client/format";
import type { BeautifyConfig, ImageUploadConfig, WatermarkConfig } from "../../client/types";
import type { BinaryActionMeta, CaptureActionName, RegionActionRequest } from "../../client/commands/capture";
import type { Rect } from "./geometry";

export interface ActionInput {
  action: CaptureActionName;
  frameId: string;
  cropRect: Rect;
  rect: Rect;
  annotationCount: number;
  beautifyActive: boolean;
  beautify: BeautifyConfig | null;
  targetPath: string | null;
}

export type PlannedRequest =
  | { kind: "region"; request: RegionActionRequest }
  | { kind: "binary"; meta: Omit<BinaryActionMeta, "width" | "height">; watermark: WatermarkConfig | null };

export function activeWatermark(beautifyActive: boolean, beautify: BeautifyConfig | null): WatermarkConfig | null {
  const wm = beautify?.watermark;
  if (!beautifyActive || !wm || !wm.enabled || (wm.text ?? "").trim() === "") return null;
  return wm;
}

// The beautification sent along: the panel's settings, switched on, without the watermark
// (the page burns that in itself).
export function beautifyForRequest(beautifyActive: boolean, beautify: BeautifyConfig | null): BeautifyConfig | null {
  if (!beautifyActive || !beautify) return null;
  return { ...beautify, enabled: true, watermark: { ...beautify.watermark, enabled: false } };
}

export function planActionRequest(input: ActionInput): PlannedRequest {
  const burnsWatermark = input.action !== "ocr" && input.action !== "qr";
  const watermark = burnsWatermark ? activeWatermark(input.beautifyActive, input.beautify) : null;
  const beautify = beautifyForRequest(input.beautifyActive, input.beautify);
  if (input.annotationCount === 0 && !watermark) {
    return {
      kind: "region",
      request: {
        frameId: input.frameId,
        cropRect: input.cropRect,
        action: input.action,
        rect: input.rect,
        beautify,
        targetPath: input.targetPath,
      },
    };
  }
  return {
    kind: "binary",
    meta: { action: input.action, pixelFormat: "rgba", rect: input.rect, beautify, targetPath: input.targetPath },
    watermark,
  };
}

export const UPLOAD_NOT_READY_TEXT = "请先在主窗口「设置中心 → 云端图床」启用并保存您的图床配置";

// The overlay refuses before any work when no upload target is switched on.
export function uploadTargetReady(upload: ImageUploadConfig | undefined | null): boolean {
  return !!upload && upload.enabled && upload.provider !== "none" && upload.provider !== "";
}

export type PlannedUpload =
  | { kind: "region"; frameId: string; cropRect: Rect }
  | { kind: "binary"; beautify: BeautifyConfig | null; watermark: WatermarkConfig | null };

// The region upload takes no beautification: anything drawn, beautified or watermarked goes up
// as the page's own pixels.
export function planUploadRequest(input: Pick<ActionInput, "frameId" | "cropRect" | "annotationCount" | "beautifyActive" | "beautify">): PlannedUpload {
  const beautify = beautifyForRequest(input.beautifyActive, input.beautify);
  const watermark = activeWatermark(input.beautifyActive, input.beautify);
  if (input.annotationCount === 0 && !beautify && !watermark && input.frameId)
    return { kind: "region", frameId: input.frameId, cropRect: input.cropRect };
  return { kind: "binary", beautify, watermark };
}

export function saveFileName(template: string | undefined, beautifyActive: boolean, exportFormat: string | undefined, now = new Date()) {
  return imageSaveName(template, beautifyActive ? "beautify" : "shot", exportFormat, beautifyActive, now);
}

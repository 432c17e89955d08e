// Text recognition commands and the result they return.
import { buildBinaryBody, invokeCommand } from "../bridge";

export interface OcrTextBlock {
  id: string;
  text: string;
  bounds: { x: number; y: number; width: number; height: number };
  confidence: number;
}

export interface OcrResult {
  resultId: string;
  sourceFrameId: string;
  sourceWidth: number;
  sourceHeight: number;
  fullText: string;
  blocks: OcrTextBlock[];
  charCount: number;
  lineCount: number;
  elapsedMs: number;
  engineName: string;
  languageUsed: string;
  enhancedApplied: boolean;
  createdAt: number;
}

export const getActiveOcrResult = () => invokeCommand<OcrResult | null>("get_active_ocr_result", {});
export const closeOcrResultWindow = () => invokeCommand<null>("close_ocr_result_window", {});
// Recognises composited pixels; the result opens in its own window.
export const runOcrOnBinary = (width: number, height: number, rgba: Uint8Array) =>
  invokeCommand<OcrResult>("run_ocr_on_binary", buildBinaryBody({ pixelFormat: "rgba", width, height }, rgba));

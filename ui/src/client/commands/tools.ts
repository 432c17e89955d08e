// Commands of the image tools: the offline scan for sensitive data behind smart redaction.
import { buildBinaryBody, invokeCommand } from "../bridge";
import type { RectArea } from "../types";

export type SmartRedactCategory = "phone" | "id_card" | "bank_card" | "email" | "ipv4" | "api_token" | "amount";

export interface SmartRedactFinding {
  category: SmartRedactCategory;
  maskedPreview: string;
  rect: RectArea; // pixels of the scanned image
  confidence: number;
}

export const runSmartAutoRedactRegion = (frameId: string, cropRect: RectArea) =>
  invokeCommand<SmartRedactFinding[]>("run_smart_auto_redact_region", { frameId, cropRect });

export const runSmartAutoRedactBinary = (width: number, height: number, rgba: Uint8Array) =>
  invokeCommand<SmartRedactFinding[]>(
    "run_smart_auto_redact_binary",
    buildBinaryBody({ pixelFormat: "rgba", width, height }, rgba),
  );

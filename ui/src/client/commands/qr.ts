// The QR commands the overlay sends: a rectangle of the session's frame, or composited pixels.
import { buildBinaryBody, invokeCommand } from "../bridge";
import type { RectArea } from "../types";
import type { QrScanResult } from "./mainui";

export const scanQrOnRegion = (frameId: string, cropRect: RectArea) =>
  invokeCommand<QrScanResult>("scan_qr_on_region", { frameId, cropRect });

export const scanQrOnBinary = (width: number, height: number, rgba: Uint8Array) =>
  invokeCommand<QrScanResult>("scan_qr_on_binary", buildBinaryBody({ pixelFormat: "rgba", width, height }, rgba));

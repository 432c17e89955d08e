// Formatting shared by the views.
import { DEFAULT_FILENAME_TEMPLATE } from "./defaults";

const pad2 = (n: number) => String(n).padStart(2, "0");

export function formatFileName(template: string, kind = "shot", now: Date = new Date()): string {
  const y = String(now.getFullYear()).padStart(4, "0");
  const mo = pad2(now.getMonth() + 1);
  const d = pad2(now.getDate());
  const h = pad2(now.getHours());
  const mi = pad2(now.getMinutes());
  const s = pad2(now.getSeconds());
  const trimmed = template.trim();
  const replacements: Array<[string, string]> = [
    ["{type}", kind],
    ["{yyyyMMdd}", `${y}${mo}${d}`],
    ["{HHmmss}", `${h}${mi}${s}`],
    ["{yyyy}", y],
    ["{MM}", mo],
    ["{dd}", d],
    ["{HH}", h],
    ["{mm}", mi],
    ["{ss}", s],
    ["{seq}", "001"],
  ];
  let name = trimmed === "" ? DEFAULT_FILENAME_TEMPLATE : trimmed;
  for (const [placeholder, value] of replacements) name = name.split(placeholder).join(value);
  name = name.replace(/[\\/:*?"<>|]/g, "_");
  return name === "" ? "Corvane_shot" : name;
}

// The name a save dialog offers for an image: the template expanded with the type word, and the
// extension of the export format ("jpeg" is written "jpg"), or PNG where a beautified image is kept.
export function imageSaveName(template: string | undefined, kind: string, exportFormat: string | undefined, forcePng = false, now = new Date()) {
  const baseName = formatFileName(template ?? "", kind, now);
  const format = (exportFormat ?? "png").toLowerCase();
  const extension = forcePng ? "png" : format === "jpeg" ? "jpg" : format || "png";
  return { baseName, extension, filterName: `${extension.toUpperCase()} 图片` };
}

export function formatByteSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return "0 B";
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  if (bytes < 1024 ** 2) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(2)} MB`;
  return `${(bytes / 1024 ** 3).toFixed(2)} GB`;
}

export function formatClock(seconds: number): string {
  const total = Number.isFinite(seconds) ? Math.max(0, Math.floor(seconds)) : 0;
  return `${pad2(Math.floor(total / 60))}:${pad2(total % 60)}`;
}

function isMacPlatform(): boolean {
  if (typeof navigator === "undefined") return false;
  const platform = navigator.platform || navigator.userAgent || "";
  return /mac|darwin/i.test(platform);
}

export function formatShortcut(accelerator: string): string {
  const mac = isMacPlatform();
  const shown: Record<string, string> = mac
    ? { CommandOrControl: "⌘", Alt: "⌥", Shift: "⇧" }
    : { CommandOrControl: "Ctrl" };
  return accelerator
    .split("+")
    .map((part) => shown[part] ?? part)
    .join("+");
}

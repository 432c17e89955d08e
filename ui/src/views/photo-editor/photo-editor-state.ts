// The photo editor page's pure rules: its window title, stepping through the folder, the panels,
// the turn of the picture and the output size.
import type { PhotoEditorSession, PhotoExportFormat } from "../../client/commands/photo";

export const PANELS = [
  { id: "adjust", label: "调色滤镜" },
  { id: "crop", label: "裁剪变换" },
  { id: "annotate", label: "标注打码" },
  { id: "frame", label: "画框水印" },
  { id: "export", label: "保存导出" },
] as const;
export type PanelId = (typeof PANELS)[number]["id"];

// Panels whose tools this build draws; the others say they are not open yet.
export const BUILT_PANELS: ReadonlySet<PanelId> = new Set<PanelId>(["crop", "export"]);

export const FORMAT_LABELS: Record<PhotoExportFormat, string> = {
  png: "PNG",
  jpeg: "JPEG",
  webp: "WebP",
  bmp: "BMP",
  tiff: "TIFF",
  ico: "ICO",
  pdf: "PDF",
};

export const FORMAT_EXTENSIONS: Record<PhotoExportFormat, string> = {
  png: "png",
  jpeg: "jpg",
  webp: "webp",
  bmp: "bmp",
  tiff: "tiff",
  ico: "ico",
  pdf: "pdf",
};

export const UPLOAD_NOT_YET_OPEN = "上传失败：云盘 / NAS 图床上传尚未开放";

export function editorTitle(session: PhotoEditorSession | null): string {
  return session ? `${session.fileName} — 照片编辑 · 珂梵 Corvane` : "珂梵 Corvane 照片编辑工作台";
}

// The sibling one step away, or null at either end and when the file is not in the list.
export function siblingPath(session: PhotoEditorSession | null, step: -1 | 1): string | null {
  if (!session || session.currentSiblingIndex < 0) return null;
  const next = session.siblings[session.currentSiblingIndex + step];
  return next ? next.path : null;
}

export interface Turn {
  rotate90: 0 | 90 | 180 | 270;
  flipH: boolean;
  flipV: boolean;
}

export const NO_TURN: Turn = { rotate90: 0, flipH: false, flipV: false };

export function rotated(turn: Turn, by: 90 | -90): Turn {
  return { ...turn, rotate90: (((turn.rotate90 + by) % 360) + 360) % 360 as Turn["rotate90"] };
}

export function outputSize(width: number, height: number, turn: Turn): { width: number; height: number } {
  return turn.rotate90 % 180 === 0 ? { width, height } : { width: height, height: width };
}

// The base name offered in the save dialog: the opened name without its extension.
export function exportBaseName(fileName: string): string {
  const dot = fileName.lastIndexOf(".");
  const stem = dot > 0 ? fileName.slice(0, dot) : fileName;
  return `${stem || "photo"}_edited`;
}

export function formatBytes(bytes: number): string {
  if (bytes >= 1024 * 1024) return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
  return `${(bytes / 1024).toFixed(1)} KB`;
}

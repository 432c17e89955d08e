// The photo editor page's pure rules: its window title, stepping through the folder, the panels
// and the export formats' names.
import type { PhotoEditorSession, PhotoExportFormat } from "../../client/commands/photo";

export const PANELS = [
  { id: "adjust", label: "调色滤镜" },
  { id: "crop", label: "裁剪变换" },
  { id: "annotate", label: "标注打码" },
  { id: "frame", label: "画框水印" },
  { id: "export", label: "保存导出" },
] as const;
export type PanelId = (typeof PANELS)[number]["id"];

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

export const FORMAT_DESCRIPTIONS: Record<PhotoExportFormat, string> = {
  png: "无损透明 · 通用推荐",
  jpeg: "照片压缩 · 体积小巧",
  webp: "网页动静通用 · 高画质",
  bmp: "未压缩位图 · 兼容老系统",
  tiff: "印刷归档 · 高保真",
  ico: "桌面图标 · 自动 256px",
  pdf: "单页文档 · 方便打印发送",
};

// Formats whose quality slider is shown.
export const QUALITY_FORMATS: ReadonlySet<PhotoExportFormat> = new Set<PhotoExportFormat>(["jpeg", "pdf"]);


export function editorTitle(session: PhotoEditorSession | null): string {
  return session ? `${session.fileName} — 照片编辑 · 珂梵 Corvane` : "珂梵 Corvane 照片编辑工作台";
}

// The sibling one step away, or null at either end and when the file is not in the list.
export function siblingPath(session: PhotoEditorSession | null, step: -1 | 1): string | null {
  if (!session || session.currentSiblingIndex < 0) return null;
  const next = session.siblings[session.currentSiblingIndex + step];
  return next ? next.path : null;
}

// The base name offered in the save dialog: the opened name without its extension.
export function exportBaseName(fileName: string): string {
  const dot = fileName.lastIndexOf(".");
  const stem = dot > 0 ? fileName.slice(0, dot) : fileName;
  return `${stem || "Corvane_Photo"}_edited`;
}

export function formatBytes(bytes: number): string {
  if (bytes >= 1024 ** 3) return `${(bytes / 1024 ** 3).toFixed(2)} GB`;
  if (bytes >= 1024 ** 2) return `${(bytes / 1024 ** 2).toFixed(2)} MB`;
  if (bytes >= 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${bytes} B`;
}

// The editor's own smart redaction: its texts, and mosaics in its red at width 4 with the block
// size the annotate panel is set to.
export const EDITOR_REDACTING_LABEL = "正在智能检测敏感信息…";
export const EDITOR_NO_FINDINGS_TEXT = "未检测到手机号、身份证、邮箱或密钥等敏感字段";
export const editorRedactedText = (count: number) => `已自动打码 ${count} 处敏感信息（可随时撤销或微调）`;
export const EDITOR_REDACT_FAILED_PREFIX = "智能打码失败：";
export const editorMosaicStyle = (mosaicBlockSize: number) => ({ color: "#EF4444", strokeWidth: 4, mosaicBlockSize });
export const compareFailedText = (message: string) => `打开分屏对比失败：${message}`;
export const DISCARD_QUESTION = "放弃未保存的修改？";

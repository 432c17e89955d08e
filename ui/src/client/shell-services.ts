// Services of the desktop shell that views use directly: dialogs, opening addresses, the
// clipboard and the page's own window. Shell operations travel over the bridge as
// "shell:<area>:<operation>"; the shell checks each against its access table for the caller.
import { answersLocally, invokeCommand, isInsideShell, isWindowsUserAgent, type CommandArgs } from "./bridge";

export function invokeShell<T = unknown>(operation: string, args: CommandArgs = {}): Promise<T> {
  return invokeCommand<T>(`shell:${operation}`, args);
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

function chosenPath(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

async function openDialog(args: CommandArgs): Promise<string | null> {
  if (!isInsideShell()) return null;
  return chosenPath(await invokeShell("dialog:open", { multiple: false, directory: false, ...args }));
}

const IMAGE_FILTERS: DialogFilter[] = [
  {
    name: "所有常见照片与图片",
    extensions: [
      "png", "jpg", "jpeg", "jpe", "jfif", "webp", "bmp", "dib", "gif", "tif", "tiff", "ico", "cur", "heic", "heif",
      "hif", "avif", "svg", "tga", "pnm", "ppm", "pgm", "pbm", "pam", "qoi", "dds", "hdr", "ff", "psd", "dng", "cr2",
      "cr3", "nef", "nrw", "arw", "raf", "orf", "rw2", "pef", "srw", "jxr", "wdp", "hdp", "jp2", "j2k", "exr", "icns",
    ],
  },
  {
    name: "常用照片 (JPG / PNG / HEIC / WebP / AVIF / BMP / GIF / TIFF)",
    extensions: ["jpg", "jpeg", "png", "heic", "heif", "webp", "avif", "bmp", "gif", "tif", "tiff", "ico"],
  },
  {
    name: "相机 RAW / 设计与矢量 (DNG / CR2 / CR3 / NEF / ARW / PSD / SVG)",
    extensions: ["dng", "cr2", "cr3", "nef", "arw", "raf", "orf", "rw2", "psd", "svg", "tga", "qoi", "exr"],
  },
];

export function imageFileFilters(): DialogFilter[] {
  return IMAGE_FILTERS.map((f) => ({ name: f.name, extensions: [...f.extensions] }));
}

export function pickImageFile(title = "选择照片或图片文件"): Promise<string | null> {
  return openDialog({ title, filters: imageFileFilters() });
}

export function pickFfmpegExecutable(): Promise<string | null> {
  const filters = isWindowsUserAgent() ? [{ name: "可执行文件", extensions: ["exe"] }] : [];
  return openDialog({ title: "选择本机 ffmpeg 可执行文件", filters });
}

export function pickOcrPackZip(title = "选择离线 OCR 引擎压缩包 (.zip)"): Promise<string | null> {
  return openDialog({ title, filters: [{ name: "ZIP 压缩包", extensions: ["zip"] }] });
}

export function pickFolder(title = "选择存储文件夹", startFolder?: string | null): Promise<string | null> {
  const start = (startFolder ?? "").trim();
  return openDialog({ title, directory: true, defaultPath: start === "" ? null : start, filters: [] });
}

export async function pickSavePath(defaultPath: string, filterName: string, extensions: string[]): Promise<string | null> {
  if (!isInsideShell()) return null;
  return chosenPath(await invokeShell("dialog:save", { defaultPath, filters: [{ name: filterName, extensions }] }));
}

// Resolves with undefined when no question is asked (automatic saving), null when cancelled.
export async function askSavePath(
  autoSave: boolean,
  baseName: string,
  extension: string,
  filterName: string,
): Promise<string | null | undefined> {
  if (autoSave || !isInsideShell()) return undefined;
  const ext = extension.replace(/^\./, "");
  return pickSavePath(`${baseName}.${ext}`, filterName, [ext]);
}

export async function openExternalUrl(url: string): Promise<void> {
  if (isInsideShell()) {
    await invokeShell("opener:open_url", { url });
    return;
  }
  window.open(url, "_blank", "noopener,noreferrer");
}

async function browserClipboard(text: string): Promise<void> {
  if (typeof navigator !== "undefined" && navigator.clipboard?.writeText) await navigator.clipboard.writeText(text);
}

export async function copyText(text: string): Promise<void> {
  if (isInsideShell()) {
    await invokeCommand("copy_text_to_clipboard", { text });
    return;
  }
  await browserClipboard(text);
}

// The command itself; outside the shell the preview build uses the browser's clipboard.
export async function copyTextToClipboard(text: string): Promise<void> {
  if (answersLocally()) return browserClipboard(text);
  await invokeCommand("copy_text_to_clipboard", { text });
}

const INTERACTIVE = "button, a, input, select, textarea, .selectable, .text-pin-body";

export function isInInteractiveElement(target: EventTarget | null): boolean {
  const node = target as (Node & { closest?: (s: string) => Element | null }) | null;
  if (!node) return false;
  if (typeof node.closest === "function") return node.closest(INTERACTIVE) !== null;
  const parent = node.parentElement;
  return parent ? parent.closest(INTERACTIVE) !== null : false;
}

export function dragWindowOnPointerDown(event: { button: number; target: EventTarget | null }): void {
  if (event.button !== 0 || isInInteractiveElement(event.target)) return;
  if (!isInsideShell()) return;
  invokeShell("window:start_dragging").catch(() => {});
}

// The page's own window; the shell knows which one from the caller.
export const currentWindow = {
  startDragging: () => invokeShell<void>("window:start_dragging"),
  setFocus: () => invokeShell<void>("window:set_focus"),
  show: () => invokeShell<void>("window:show"),
  hide: () => invokeShell<void>("window:hide"),
  setAlwaysOnTop: (alwaysOnTop: boolean) => invokeShell<void>("window:set_always_on_top", { alwaysOnTop }),
  isFullscreen: () => invokeShell<boolean>("window:is_fullscreen"),
  setFullscreen: (fullscreen: boolean) => invokeShell<void>("window:set_fullscreen", { fullscreen }),
  isMaximized: () => invokeShell<boolean>("window:is_maximized"),
  maximize: () => invokeShell<void>("window:maximize"),
  setTitle: (title: string) => invokeShell<void>("window:set_title", { title }),
};

// The launch cards and the values the launchpad derives from the settings.
import { formatShortcut, type AppSettings, type DisplayInfo } from "../../client";

export type CardGroup = "primary" | "studio" | "quick";

export interface LaunchCard {
  id: string;
  group: CardGroup;
  icon: string;
  title: string;
  description: string;
  chip: string;
}

// [id, group, icon, title, description, hotkey action or null, fallback or fixed label]
type Row = readonly [string, CardGroup, string, string, string, string | null, string];

const ROWS: readonly Row[] = [
  ["capture", "primary", "scissors", "区域截图", "窗口自动吸附 · 方向键 1px 微调 · 马赛克与像素标尺", "capture", "F1"],
  ["studio_recorder", "primary", "video", "演播室录屏 / 极速分享", "全屏 / 独占窗口 / 区域 · 摄像头画中画 · 自动聚焦剪辑", null, "多轨演播室"],
  ["record_full", "primary", "monitor", "全屏高清录屏", "弹窗确认显示器、声音与倒计时后启动原生高清直录", "record_screen", "Ctrl+Shift+R"],
  ["record_region", "primary", "video-region", "区域录屏", "拖拽框选确认后录制 · 右键红线随时弹出录屏操作", "record_region", "Alt+Shift+R"],
  ["scroll", "primary", "scroll-vertical", "滚动长截图", "自动滚轮 + 手动兜底 · 剔除固定顶栏", "scroll_capture", "Ctrl+Shift+L"],
  ["pin_clipboard", "studio", "pin", "剪贴板贴图", "图片或文字一键生成桌面置顶悬浮贴图", "pin_clipboard", "F3"],
  ["split_dock", "studio", "split", "侧边分屏停靠栏", "单屏划出防遮挡参考区，写代码看图互不遮挡", "toggle_split_dock", "Ctrl+Shift+D"],
  ["split_compare", "studio", "compare", "双图分屏 / 卷帘对比", "滑动卷帘、同步缩放与像素差异高亮走查", null, "卷帘对比"],
  ["gif", "studio", "film", "区域 GIF 动图", "高画质自适应 256 色循环动图直接生成", "gif_capture", "Ctrl+Shift+G"],
  ["ocr", "studio", "scan-text", "离线识字与表格/翻译", "双引擎离线识字 · 表格直转 Excel · 原位翻译", "ocr_capture", "Ctrl+Shift+O"],
  ["sop_record", "studio", "book-open", "点击自动 SOP 手册", "按流程点击自动抓图画红框，生成图文步骤手册", null, "自动跟拍"],
  ["delay_capture", "quick", "timer", "延时截图 ({seconds}秒)", "倒计时自动冻结屏幕，轻松截取右键菜单与悬停弹窗", "delay_capture", "Ctrl+F1"],
  ["repeat_last", "quick", "repeat", "重复上次选区", "一键复用上次框选坐标立即截取并复制", "repeat_last_capture", "Ctrl+Alt+R"],
  ["clipboard_popup", "quick", "clipboard", "剪贴板快选", "拼音首字母与图内文字秒搜 · 敏感阅后即焚 · 队列粘贴", "clipboard_history", "Ctrl+Shift+V"],
  ["camera_bubble", "quick", "camera", "摄像头画中画气泡", "圆形/圆角/宽屏自由悬浮讲解，支持镜像与贴角吸附", null, "画中画"],
  ["eyedropper", "quick", "palette", "屏幕像素取色", "丝滑放大镜取色 · 连续取色 · WCAG 对比度", "color_picker", "Ctrl+Shift+C"],
  ["qr", "quick", "qr-code", "离线屏幕扫码", "框选屏幕二维码 100% 离线解码网址与 Wi-Fi", "qr_scan", "Ctrl+Shift+Q"],
  ["teleprompter", "quick", "teleprompter", "录屏隐形提词器", "悬浮提词滚屏，珂梵自己的录屏与截图中不出现", "toggle_teleprompter", "Ctrl+Shift+P"],
  ["paste_stack_next", "quick", "layers", "队列粘贴下一条", "多字段连续复制后依次出队填表，告别反复切换窗口", "paste_stack_next", "Ctrl+Alt+V"],
  ["open_image", "quick", "image", "全格式照片编辑", "支持 JPG/PNG/HEIC/WebP/AVIF/BMP/GIF/TIFF/RAW/PSD/SVG 裁剪、调色、滤镜与标注", null, "支持拖放"],
];

export function shortcutLabel(settings: AppSettings, action: string, fallback: string): string {
  const binding = (settings.hotkeys ?? []).find((b) => b.action === action);
  if (!binding) return fallback;
  if (!binding.enabled) return "已停用";
  return binding.shortcut ? formatShortcut(binding.shortcut) : fallback;
}

export function delaySeconds(settings: AppSettings): number {
  const seconds = settings.defaultDelaySeconds;
  return typeof seconds === "number" && seconds > 0 ? seconds : 3;
}

export function launchCards(settings: AppSettings): LaunchCard[] {
  return ROWS.map(([id, group, icon, title, description, action, label]) => ({
    id,
    group,
    icon,
    title: title.replace("{seconds}", String(delaySeconds(settings))),
    description,
    chip: action ? shortcutLabel(settings, action, label) : label,
  }));
}

function lastRegion(settings: AppSettings) {
  const region = settings.lastCaptureRegion?.region;
  if (!region) return null;
  const ok = (n: unknown) => typeof n === "number" && Number.isFinite(n) && n >= 8;
  return ok(region.width) && ok(region.height) ? region : null;
}

export function hasLastRegion(settings: AppSettings): boolean {
  return lastRegion(settings) !== null;
}

export function lastRegionLabel(settings: AppSettings): string {
  const region = lastRegion(settings);
  return region ? `${Math.round(region.width)}×${Math.round(region.height)}` : "";
}

export function ratingBannerVisible(settings: AppSettings): boolean {
  return (settings.completedCaptureCount ?? 0) >= 5 && !settings.ratingPromptDismissed;
}

export function targetDisplayId(settings: AppSettings): number | null {
  const id = settings.selectedDisplayId;
  return typeof id === "number" && id >= 0 ? id : null;
}

const DEVICE_PREFIX = "\\\\.\\";

// The native name already ends in the size ("主屏幕 · LEFT (1920×1080)"); the pill shows it once.
export function displayPillText(display: DisplayInfo): string {
  const size = `${display.widthPx}×${display.heightPx}`;
  let name = (display.name || "").split(DEVICE_PREFIX).join("").trim();
  if (name.endsWith(`(${size})`)) name = name.slice(0, -(size.length + 2)).trim();
  return `${name || "显示器"} · ${size}`;
}

const PLATFORM_LABELS: Readonly<Record<string, string>> = { linux: "Linux", windows: "Windows", macos: "macOS" };

// The platform's constant ("linux") as the user reads it.
export function platformLabel(name: unknown): string {
  const text = typeof name === "string" ? name : "";
  return PLATFORM_LABELS[text.toLowerCase()] ?? text;
}

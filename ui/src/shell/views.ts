// Which component each `view` name shows. A subsystem adds its view here when it is built;
// a name without an entry (or not known at all) shows the main window.
import type { ComponentType } from "preact";
import { ClipboardPopupView, TeleprompterView } from "../views/clipboard/clipboard-windows-view";
import { CameraBubbleView } from "../views/camera-bubble/camera-bubble-view";
import { GifView } from "../views/gif/gif-view";
import { MainView } from "../views/main/main-view";
import { OcrView } from "../views/ocr/ocr-view";
import { OverlayView } from "../views/overlay/overlay-view";
import { PinView } from "../views/pin/pin-view";
import { RecorderView } from "../views/recorder/recorder-view";
import { RecordingBorderView } from "../views/recording-border/recording-border-view";
import { PhotoEditorView } from "../views/photo-editor/photo-editor-view";
import { ScrollView } from "../views/scroll/scroll-view";
import { SopBarView } from "../views/sop/sop-bar-view";
import { SplitCompareView } from "../views/split/split-compare-view";
import { SplitDockView } from "../views/split/split-dock-view";
import { ToastView } from "../views/toast/toast-view";
import { VideoView } from "../views/video/video-view";

export interface ViewProps {
  pinId?: string;
}

export const VIEW_NAMES = [
  "overlay",
  "pin",
  "recorder",
  "gif",
  "scroll",
  "video",
  "ocr",
  "toast",
  "recording-border",
  "clipboard",
  "teleprompter",
  "sop",
  "split-dock",
  "split-compare",
  "camera-bubble",
  "photo-editor",
  "main",
] as const;

export type ViewName = (typeof VIEW_NAMES)[number];

const VIEWS: Partial<Record<ViewName, ComponentType<ViewProps>>> = {
  main: MainView,
  overlay: OverlayView,
  ocr: OcrView,
  pin: PinView,
  toast: ToastView,
  scroll: ScrollView,
  gif: GifView,
  recorder: RecorderView,
  "recording-border": RecordingBorderView,
  "camera-bubble": CameraBubbleView,
  "photo-editor": PhotoEditorView,
  clipboard: ClipboardPopupView,
  teleprompter: TeleprompterView,
  video: VideoView,
  sop: SopBarView,
  "split-dock": SplitDockView,
  "split-compare": SplitCompareView,
};

export function viewComponent(name: string): ComponentType<ViewProps> {
  const known = (VIEW_NAMES as readonly string[]).includes(name);
  return (known && VIEWS[name as ViewName]) || MainView;
}

export interface PageAddress {
  view: string;
  pinId: string;
}

export function readPageAddress(search: string = window.location.search): PageAddress {
  const params = new URLSearchParams(search);
  return { view: params.get("view") || "main", pinId: params.get("pinId") ?? "" };
}

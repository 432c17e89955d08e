// The launchpad: the first tab, from which every feature starts. Everything it shows is the main
// window's; every action goes through the main window's operations.
import { useState } from "preact/hooks";
import {
  copyText,
  dismissRatingPrompt,
  errorText,
  getPlatformPermissions,
  listDisplays,
  openExternalUrl,
  requestScreenCapturePermission,
  saveAppSettings,
} from "../../client";
import {
  closeCameraBubble,
  getCameraBubbleConfig,
  getClipboardQueue,
  getClipboardStatus,
  listHistory,
  listPins,
  openCameraBubble,
  openClipboardPopup,
  openOrToggleSplitDock,
  openSplitCompare,
  openTeleprompterWithText,
  pinFromClipboard,
  popPasteStackNext,
  repeatLastCapture,
  startCapture,
  startDelayedCapture,
  startSopRecording,
} from "../../client/commands/mainui";
import { Icon } from "../../theme/icon";
import type { MainHost, MainState } from "../main/main-state";
import {
  displayPillText,
  hasLastRegion,
  lastRegionLabel,
  launchCards,
  platformLabel,
  ratingBannerVisible,
  shortcutLabel,
  targetDisplayId,
  type LaunchCard,
} from "./cards";
import { playShutterSound } from "./shutter-sound";
import { SwatchPanel } from "./swatch-panel";
import "./launchpad.css";

const CAPTURE_MODES: Record<string, string> = {
  capture: "standard",
  scroll: "scroll",
  record_region: "record_region",
  gif: "gif_region",
  ocr: "ocr",
  eyedropper: "eyedropper",
  qr: "qr_scan",
};

async function repeatLast(host: MainHost): Promise<void> {
  const settings = host.state().settings;
  if (!hasLastRegion(settings)) return host.showStatus("尚未记录上次截图选区，请先完成一次区域截图");
  const result = await repeatLastCapture();
  if (result?.success && settings.playShutterSound !== false) playShutterSound();
  host.showStatus(result?.message || "已完成重复选区截图并复制到剪贴板");
  host.update({ historyItems: await listHistory() });
}

async function pasteStackNext(host: MainHost): Promise<void> {
  const taken = await popPasteStackNext();
  const [queue, status] = await Promise.all([getClipboardQueue(), getClipboardStatus()]);
  host.update({ clipboardQueue: queue, clipboardStatus: status });
  host.showStatus(taken ? `已将队列下一条写入剪贴板（剩余 ${status.queueLength} 条）` : "粘贴队列为空，请先在剪贴板管理加入条目");
}

async function toggleCameraBubble(host: MainHost): Promise<void> {
  const config = await getCameraBubbleConfig();
  if (config?.enabled) {
    await closeCameraBubble();
    host.showStatus("已关闭悬浮摄像头画中画");
  } else {
    await openCameraBubble();
    host.showStatus("已开启悬浮摄像头画中画（悬停可切换形状、尺寸与停靠角）");
  }
}

async function launch(host: MainHost, id: string): Promise<void> {
  const settings = host.state().settings;
  const display = targetDisplayId(settings);
  if (id in CAPTURE_MODES) return void (await startCapture(CAPTURE_MODES[id], display));
  switch (id) {
    case "delay_capture":
      await startDelayedCapture(typeof settings.defaultDelaySeconds === "number" ? settings.defaultDelaySeconds : null, "standard", display);
      return;
    case "repeat_last":
      return repeatLast(host);
    case "studio_recorder":
    case "record_full":
      return void host.openRecordingSetup("display");
    case "pin_clipboard":
      await pinFromClipboard();
      host.update({ pins: await listPins() });
      return host.showStatus("已将剪贴板内容置顶贴图");
    case "split_dock":
      await openOrToggleSplitDock(display);
      return;
    case "split_compare":
      await openSplitCompare();
      return;
    case "sop_record":
      await startSopRecording();
      return;
    case "clipboard_popup":
      await openClipboardPopup();
      return;
    case "teleprompter":
      await openTeleprompterWithText();
      return;
    case "paste_stack_next":
      return pasteStackNext(host);
    case "camera_bubble":
      return toggleCameraBubble(host);
    case "open_image":
      return host.openLocalImage();
  }
}

// Runs one launch action; a failure shows its text in the status line.
export function runLaunchAction(host: MainHost, id: string): Promise<void> {
  return launch(host, id).catch((error) => host.showStatus(errorText(error)));
}

async function selectDisplay(host: MainHost, displayId: number): Promise<void> {
  try {
    const settings = await saveAppSettings({ ...host.state().settings, selectedDisplayId: displayId });
    host.update({ settings });
    host.showStatus(displayId < 0 ? "已切换为自动（跟随鼠标所在显示器）" : `已锁定目标屏幕 #${displayId}`);
  } catch (error) {
    host.showStatus(errorText(error));
  }
}

async function refreshDisplays(host: MainHost): Promise<void> {
  try {
    const displays = await listDisplays();
    host.update({ displays });
    host.showStatus(`已检测到 ${displays.length} 台显示器`);
  } catch (error) {
    host.showStatus(`刷新显示器失败：${errorText(error)}`);
  }
}

function CardButton({ card, host, state }: { card: LaunchCard; host: MainHost; state: MainState }) {
  const quick = card.group === "quick";
  const repeat = card.id === "repeat_last";
  const ready = hasLastRegion(state.settings);
  const disabled = repeat && !ready;
  const tooltip = disabled ? "请先完成一次区域截图后再使用重复上次选区" : card.description;
  const subLine = repeat ? (ready ? <span class="mono">{lastRegionLabel(state.settings)}</span> : "首次截图后激活") : card.description;
  const classes = `lp-card lp-${card.group}${card.id === "capture" ? " hero" : ""}${disabled ? " dimmed" : ""}`;
  return (
    <button
      type="button"
      class={classes}
      title={tooltip}
      aria-label={`${card.title}：${card.description}`}
      aria-disabled={disabled || undefined}
      data-card={card.id}
      onClick={() => void runLaunchAction(host, card.id)}
    >
      <span class="lp-card-tile">
        <Icon name={card.icon} size={quick ? 15 : card.group === "studio" ? 16 : 17} />
      </span>
      {quick ? (
        <>
          <span class="lp-card-text">
            <span class="lp-card-title">{card.title}</span>
            <span class="lp-card-sub">{subLine}</span>
          </span>
          <span class="studio-kbd lp-chip">{card.chip}</span>
        </>
      ) : (
        <>
          <span class="studio-kbd lp-chip">{card.chip}</span>
          <span class="lp-card-title">{card.title}</span>
          <span class="lp-card-desc">{card.description}</span>
        </>
      )}
    </button>
  );
}

function DisplayBar({ state, host }: { state: MainState; host: MainHost }) {
  const selected = state.settings.selectedDisplayId;
  return (
    <div class="lp-display-bar card">
      <span class="lp-display-label">
        <Icon name="monitor" size={14} />
        目标屏幕
      </span>
      <div class="lp-display-pills">
        <button
          type="button"
          class={`lp-pill${selected < 0 ? " active" : ""}`}
          aria-label="自动跟随鼠标所在显示器"
          onClick={() => void selectDisplay(host, -1)}
        >
          自动跟随鼠标
        </button>
        {state.displays.map((d) => (
          <button
            key={d.displayId}
            type="button"
            class={`lp-pill${selected === d.displayId ? " active" : ""}`}
            title={`${d.name} (${d.widthPx}×${d.heightPx})`}
            aria-label={`选择目标显示器 ${d.name}`}
            onClick={() => void selectDisplay(host, d.displayId)}
          >
            {displayPillText(d)}
          </button>
        ))}
      </div>
      <button type="button" class="btn-icon" title="刷新已连接的显示器列表" aria-label="刷新已连接的显示器列表" onClick={() => void refreshDisplays(host)}>
        <Icon name="refresh" size={14} />
      </button>
    </div>
  );
}

function DropZone({ state, host }: { state: MainState; host: MainHost }) {
  const [hover, setHover] = useState(false);
  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    host.update({ dragActive: false });
    const file = e.dataTransfer?.files?.[0] as (File & { path?: string }) | undefined;
    if (file?.path) void host.openDroppedImage(file.path);
    else void host.openLocalImage();
  };
  return (
    <div
      class={`lp-drop${hover || state.dragActive ? " active" : ""}`}
      role="button"
      tabIndex={0}
      aria-label="拖入本地图片或点击打开文件进入标注画布"
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      onClick={() => void host.openLocalImage()}
      onKeyDown={(e) => e.key === "Enter" && void host.openLocalImage()}
      onDragOver={(e) => {
        e.preventDefault();
        host.update({ dragActive: true });
      }}
      onDragLeave={() => host.update({ dragActive: false })}
      onDrop={onDrop}
    >
      <span class="lp-card-tile">
        <Icon name="upload" size={17} />
      </span>
      <span class="lp-drop-text">
        <strong>拖入常见照片（JPG / PNG / HEIC / WebP / AVIF / RAW / PSD / SVG）立即精修编辑</strong>
        <small>支持 EXIF 自动摆正、裁剪旋转、12 款滤镜与精细调色、15 种高分标注与多格式互转导出</small>
      </span>
      <span class="btn btn-secondary btn-sm">打开照片</span>
    </div>
  );
}

function RatingBanner({ state, host }: { state: MainState; host: MainHost }) {
  return (
    <div class="lp-rating card">
      <span class="lp-card-tile soft">
        <Icon name="sparkles" size={16} />
      </span>
      <span class="lp-rating-text">
        <strong>已为您顺畅完成 {state.settings.completedCaptureCount} 次捕获</strong>
        <small>如果 珂梵 Corvane 帮您提升了效率，欢迎反馈建议或分享给同事。</small>
      </span>
      <button
        type="button"
        class="btn btn-soft btn-sm"
        aria-label="打开应用内意见反馈与官方回复窗口"
        onClick={() => host.update({ feedbackOpen: true })}
      >
        提交建议与反馈
      </button>
      <button
        type="button"
        class="btn btn-ghost btn-sm"
        aria-label="关闭此满意度提醒"
        onClick={() => dismissRatingPrompt().then((settings) => host.update({ settings }), () => {})}
      >
        不再提醒
      </button>
    </div>
  );
}

function QrPanel({ state, host }: { state: MainState; host: MainHost }) {
  const items = state.qrResult?.items ?? [];
  const copy = (text: string, done: string) => copyText(text).then(() => host.showStatus(done), (e) => host.showStatus(errorText(e)));
  return (
    <section class="card lp-panel">
      <div class="studio-section-head">
        <h2 class="studio-section-title">最近离线二维码解码结果 ({items.length})</h2>
        <button type="button" class="btn btn-ghost btn-sm" aria-label="关闭二维码识别结果卡片" onClick={() => host.update({ qrResult: null })}>
          关闭
        </button>
      </div>
      {items.map((item, i) => (
        <div key={i} class="lp-qr-item">
          <span class="mono selectable lp-qr-text">{item.displayTitle || item.rawValue}</span>
          {item.safeHttpUrl ? <span class="mono selectable lp-qr-url">{item.safeHttpUrl}</span> : null}
          <div class="lp-qr-actions">
            <button type="button" class="btn btn-secondary btn-sm" aria-label="复制二维码解码内容" onClick={() => void copy(item.rawValue, "已复制二维码内容")}>
              复制内容
            </button>
            {item.wifiPassword && (
              <button type="button" class="btn btn-secondary btn-sm" aria-label="复制 Wi-Fi 密码" onClick={() => void copy(item.wifiPassword!, "已复制 Wi-Fi 密码")}>
                复制 Wi-Fi 密码
              </button>
            )}
            {item.safeHttpUrl && (
              <button type="button" class="btn btn-soft btn-sm" aria-label="在浏览器中安全打开此网址" onClick={() => void openExternalUrl(item.safeHttpUrl!).catch(() => {})}>
                打开链接 ↗
              </button>
            )}
          </div>
        </div>
      ))}
    </section>
  );
}

// The engine probe says whether Tesseract and its language data load.
function ocrChip(probed: boolean): [boolean, string] {
  return [probed, `系统原生离线识字：${probed ? "可用" : "缺少识字语言包"}`];
}

function HealthPanel({ state, host }: { state: MainState; host: MainHost }) {
  const p = state.platformPermissions;
  const request = async () => {
    try {
      const granted = await requestScreenCapturePermission();
      host.update({ platformPermissions: await getPlatformPermissions() });
      host.showStatus(granted ? "录屏权限已就绪" : "请在系统隐私设置中授予屏幕录制权限");
    } catch {
      // The button simply stays.
    }
  };
  const chips: Array<[boolean, string]> = [
    [p.screenCaptureGranted, `屏幕捕获：${p.screenCaptureGranted ? "已就绪" : "待授权"}`],
    [p.accessibilityGranted, `自动滚动辅助：${p.accessibilityGranted ? "已就绪" : "将自动降级为手动引导滚动"}`],
    ocrChip(p.nativeOcrAvailable),
  ];
  return (
    <section class="card lp-panel">
      <div class="studio-section-head">
        <h2 class="studio-section-title">
          <span class="sec-icon">
            <Icon name="shield-check" size={14} />
          </span>
          系统环境与权限体检
          <span class="studio-count-pill">{platformLabel(p.platformName)}</span>
        </h2>
        {!p.screenCaptureGranted && (
          <button type="button" class="btn btn-primary btn-sm" aria-label="请求系统屏幕录制权限" onClick={() => void request()}>
            授权录屏权限
          </button>
        )}
      </div>
      <div class="lp-health-chips">
        {chips.map(([ok, text]) => (
          <span key={text} class="lp-health-chip">
            <span class={`lp-dot ${ok ? "ok" : "warn"}`} />
            {text}
          </span>
        ))}
      </div>
    </section>
  );
}

function Section({ icon, title, cls, cards, host, state }: { icon: string; title: string; cls: string; cards: LaunchCard[]; host: MainHost; state: MainState }) {
  return (
    <section class="lp-section">
      <h2 class="studio-section-title">
        <span class="sec-icon">
          <Icon name={icon} size={14} />
        </span>
        {title}
      </h2>
      <div class={`lp-grid ${cls}`}>
        {cards.map((c) => (
          <CardButton key={c.id} card={c} host={host} state={state} />
        ))}
      </div>
    </section>
  );
}

export function Launchpad({ state, host }: { state: MainState; host: MainHost }) {
  const cards = launchCards(state.settings);
  const group = (g: LaunchCard["group"]) => cards.filter((c) => c.group === g);
  return (
    <div class="launchpad">
      <header class="studio-header">
        <div class="studio-header-main">
          <h1 class="studio-header-title">珂梵 Corvane 桌面工作台</h1>
          <p class="studio-header-sub">毫秒级预热截屏 · 独立无边框置顶贴图 · 零插件原生录屏 · 本地离线处理</p>
        </div>
        <div class="studio-header-actions">
          <button type="button" class="btn btn-secondary" aria-label="打开本地任意常见格式照片进入照片编辑工作台" onClick={() => void host.openLocalImage()}>
            <Icon name="image" size={15} />
            打开照片编辑
          </button>
          <button type="button" class="btn btn-primary" aria-label="立即开始区域截图" onClick={() => void runLaunchAction(host, "capture")}>
            <Icon name="scissors" size={15} />
            立即区域截图
            <span class="lp-header-chip">{shortcutLabel(state.settings, "capture", "F1")}</span>
          </button>
        </div>
      </header>
      {ratingBannerVisible(state.settings) && <RatingBanner state={state} host={host} />}
      {state.displays.length > 0 && <DisplayBar state={state} host={host} />}
      <DropZone state={state} host={host} />
      <Section icon="scissors" title="核心捕获与录制" cls="lp-grid-primary" cards={group("primary")} host={host} state={state} />
      <Section icon="layers" title="贴图、分屏对比与专业处理" cls="lp-grid-studio" cards={group("studio")} host={host} state={state} />
      <Section icon="zap" title="高频快捷工具" cls="lp-grid-quick" cards={group("quick")} host={host} state={state} />
      {(state.qrResult?.items?.length ?? 0) > 0 && <QrPanel state={state} host={host} />}
      <SwatchPanel state={state} host={host} startPicker={() => void runLaunchAction(host, "eyedropper")} />
      <HealthPanel state={state} host={host} />
    </div>
  );
}

// The settings tab: one scrolling page of cards. Plain controls keep no copy of the settings: each
// change hands the whole record with one key changed to the host, which saves it.
import { defaultSplitDockConfig, type AppSettings } from "../../client";
import { AboutCard } from "./about-card";
import { Card, Choice, Row, Toggle } from "./controls";
import { ToggleList, type SettingsViewProps, type ToggleRow, type UpdateSetting } from "./settings-cards";
import { CloudCard } from "./cloud-card";
import { ExportCard, IgnoredAppsField } from "./export-card";
import { FfmpegCard } from "./ffmpeg-card";
import { HotkeyCard } from "./hotkey-card";
import { OcrCard, RecordingCard } from "./recording-card";
import { StorageCard } from "./storage-card";
import { TranslationCard } from "./translation-card";
import "./settings-view.css";

export type { SettingsViewProps } from "./settings-cards";

export const JUMP_ENTRIES: ReadonlyArray<readonly [string, string]> = [
  ["sec-appearance", "外观与集成"],
  ["sec-clipboard", "剪贴板"],
  ["sec-storage", "存储位置"],
  ["sec-export", "导出与 OCR"],
  ["sec-cloud", "云盘 / NAS"],
  ["sec-recording", "录屏与扩展"],
  ["sec-hotkeys", "快捷键"],
  ["sec-about", "关于与更新"],
];

function jumpTo(id: string): void {
  document.getElementById(id)?.scrollIntoView?.({ behavior: "smooth", block: "start" });
}

const APPEARANCE_TOGGLES: readonly ToggleRow[] = [
  ["launchAtStartup", "开机自动启动并常驻托盘", "开机自动启动珂梵 Corvane"],
  ["minimizeToTrayOnClose", "关闭主窗口时最小化到系统托盘", "关闭主窗口时最小化到托盘"],
  ["showMagnifier", "截图时显示 16× 像素放大镜与取色", "截图时显示 16 倍放大镜与色值读取"],
  ["showCrosshairGuides", "截图框选前显示全屏像素对齐十字参考线", "截图框选前显示全屏像素对齐十字参考线"],
  ["enableSmartSnap", "启用系统窗口树与智能边缘吸附", "启用窗口与界面元素智能吸附"],
  ["rightClickExitsCapture", "截图中右键直接退出（取消勾选则首次右键清除选区，再次右键退出）", "截图中右键直接退出"],
  ["playShutterSound", "截屏快门音效（0 KB 纯合成清脆反馈）", "复制或保存截图成功时播放清脆快门音效"],
  ["showCornerToast", "后台操作角标提示（不抢占窗口焦点）", "主窗口最小化到托盘时显示右下角轻反馈提示"],
  ["hdrToneMappingEnabled", "HDR 显示器截图高光防过曝柔和校正（缓解开启系统 HDR 时画面发白）", "启用 HDR 显示器截图高光防过曝色调映射校正"],
];

const CLIPBOARD_TOGGLES: readonly ToggleRow[] = [
  ["clipboardHistoryEnabled", "启用后台剪贴板历史自动记录（随时按 Ctrl+Shift+V 呼出）", "启用后台剪贴板历史自动记录"],
  ["clipboardCaptureImages", "同时收录剪贴板中的图片与截图（本地 PNG 缓存）", "剪贴板历史同时收录复制的图片"],
  ["clipboardAutoOcrImages", "剪贴板图片静默离线 OCR 建索引（可用图中文字直接搜历史截图）", "自动为剪贴板图片静默建立离线 OCR 文字索引"],
];

const THEMES = [
  ["system", "跟随系统"],
  ["light", "浅色模式"],
  ["dark", "深色模式"],
] as const;

const FORMATS = [
  ["hex", "HEX (#RRGGBB)"],
  ["hex_no_hash", "HEX 无# (RRGGBB)"],
  ["rgb", "RGB"],
  ["hsl", "HSL"],
  ["tailwind", "Tailwind"],
] as const;

function AppearanceCard({ settings, update }: { settings: AppSettings; update: UpdateSetting }) {
  return (
    <Card id="sec-appearance" icon="sliders" title="外观与系统集成">
      <Row label="界面主题" hint="所有文字与按钮均经过浅色 / 深色双主题 WCAG AA 对比度校准">
        <Choice
          options={THEMES.map(([value, label]) => ({ value, label, aria: `切换主题为${label}` }))}
          current={settings.themeMode}
          onPick={(v) => update("themeMode", v)}
        />
      </Row>
      <Row label="托盘图标左键点击行为" hint="默认单击托盘图标弹出主窗口（截图/录屏随时按全局快捷键触发），也可按习惯切换为直接截图">
        <Choice
          options={[
            { value: "show_main", label: "打开主窗口（推荐）" },
            { value: "capture", label: "立即开始区域截图" },
          ].map((o) => ({ ...o, aria: `托盘左键行为：${o.label}` }))}
          current={settings.trayLeftClickAction}
          onPick={(v) => update("trayLeftClickAction", v)}
        />
      </Row>
      <Row label="默认取色复制格式" hint="屏幕取色器单击复制或按 C 复制时默认使用的颜色格式">
        <Choice
          options={FORMATS.map(([value, label]) => ({ value, label, aria: `设置默认取色复制格式为 ${label}` }))}
          current={settings.eyedropperDefaultFormat}
          onPick={(v) => update("eyedropperDefaultFormat", v)}
        />
      </Row>
      <ToggleList rows={APPEARANCE_TOGGLES} settings={settings} update={update} />
      <Row label="延时截图默认倒计时" hint="按 Ctrl+F1 或点击延时截图卡片后的等待秒数，便于展开右键菜单或悬浮窗">
        <Choice
          options={[1, 3, 5, 10].map((n) => ({ value: n, label: `${n} 秒`, aria: `设置延时截图倒计时为 ${n} 秒` }))}
          current={settings.defaultDelaySeconds}
          onPick={(v) => update("defaultDelaySeconds", v)}
        />
      </Row>
    </Card>
  );
}

function DockCard({ settings, update }: { settings: AppSettings; update: UpdateSetting }) {
  const dock = settings.splitDockConfig ?? defaultSplitDockConfig();
  const set = <K extends keyof typeof dock>(field: K, value: (typeof dock)[K]) =>
    update("splitDockConfig", { ...dock, [field]: value });
  return (
    <Card icon="split" title="单显示器侧边分屏参考栏（Ctrl+Shift+D）">
      <Row label="默认停靠边缘" hint="选择单显示器分屏参考栏优先贴靠屏幕左侧或右侧，已打开时会实时生效">
        <Choice
          group="选择侧边分屏参考栏默认停靠边缘"
          options={[
            { value: "left", label: "屏幕左侧" },
            { value: "right", label: "屏幕右侧" },
          ].map((o) => ({ ...o, aria: `设置侧边分屏栏默认停靠于${o.label}` }))}
          current={dock.edge}
          onPick={(v) => set("edge", v)}
        />
      </Row>
      <Row label={`默认分屏栏宽度（${dock.widthLogical} px）`} hint="支持 240–760 px 逻辑宽度，超过当前屏幕一半宽度时自动安全保护">
        <div class="set-inline">
          <Choice
            options={[320, 380, 460, 560].map((n) => ({ value: n, label: String(n), aria: `设置默认分屏宽度为 ${n} 像素` }))}
            current={dock.widthLogical}
            onPick={(v) => set("widthLogical", v)}
          />
          <input
            type="range"
            min={240}
            max={760}
            step={10}
            value={dock.widthLogical}
            aria-label="拖动滑块调节默认分屏停靠栏宽度"
            onChange={(e) => set("widthLogical", Number((e.currentTarget as HTMLInputElement).value))}
          />
        </div>
      </Row>
      <div class="set-toggles">
        <Toggle
          checked={dock.reserveWorkArea}
          text="开启专属防遮挡工作区（桌面级屏幕边缘保留区，最大化窗口自动让位）"
          aria="开启防遮挡专属分屏工作区"
          onChange={(v) => set("reserveWorkArea", v)}
        />
        <Toggle
          checked={dock.excludeFromCapture}
          text="默认录屏与截图隐形（边看参考稿边演示录屏，成片干干净净）"
          aria="侧边分屏参考栏在录屏与截图中默认隐形"
          onChange={(v) => set("excludeFromCapture", v)}
        />
      </div>
    </Card>
  );
}

const BURN = [
  [0, "关闭"],
  [60, "1 分钟"],
  [300, "5 分钟"],
  [900, "15 分钟"],
] as const;

function ClipboardCard({ settings, update }: { settings: AppSettings; update: UpdateSetting }) {
  return (
    <Card id="sec-clipboard" icon="clipboard" title="剪贴板历史管理（100% 本地离线）">
      <ToggleList rows={CLIPBOARD_TOGGLES} settings={settings} update={update} />
      <Row label="敏感凭据阅后即焚时长" hint="自动识别 API Key、私钥、助记词、银行卡与身份证号，遮罩预览并在到期后彻底销毁">
        <Choice
          options={BURN.map(([value, label]) => ({ value: value as number, label, aria: `设置敏感剪贴板自动销毁时长为 ${label}` }))}
          current={settings.clipboardSensitiveAutoBurnSecs ?? 300}
          onPick={(v) => update("clipboardSensitiveAutoBurnSecs", v)}
        />
      </Row>
      <Row label="密码管理器与隐私豁免应用" hint="当以下进程或窗口位于前台时，自动忽略其剪贴板变动（逗号分隔）">
        <IgnoredAppsField settings={settings} update={update} />
      </Row>
      <Row label="剪贴板历史保留上限" hint="超出上限时自动淘汰最早的未收藏条目，已收藏条目永久保留">
        <Choice
          options={[50, 100, 200, 500].map((n) => ({ value: n, label: `${n} 条`, aria: `设置剪贴板历史保留上限为 ${n} 条` }))}
          current={settings.clipboardMaxItems}
          onPick={(v) => update("clipboardMaxItems", v)}
        />
      </Row>
    </Card>
  );
}

export function SettingsView(props: SettingsViewProps) {
  const { settings } = props;
  const update: UpdateSetting = (key, value) => props.onUpdateSettings({ ...props.settings, [key]: value });
  return (
    <div class="settings-view">
      <header class="studio-header">
        <div class="studio-header-main">
          <h1 class="studio-header-title">设置中心</h1>
          <p class="studio-header-sub">自定义外观主题、导出格式、本地/云盘存储、原生硬件录屏、全局快捷键与隐私选项</p>
        </div>
      </header>
      <nav class="set-jump" aria-label="设置分区快捷跳转">
        {JUMP_ENTRIES.map(([id, label]) => (
          <button key={id} type="button" class="btn btn-sm btn-secondary" aria-label={`跳转到${label}设置`} onClick={() => jumpTo(id)}>
            {label}
          </button>
        ))}
      </nav>
      <AppearanceCard settings={settings} update={update} />
      <DockCard settings={settings} update={update} />
      <ClipboardCard settings={settings} update={update} />
      <StorageCard {...props} />
      <ExportCard settings={settings} update={update} />
      <OcrCard
        settings={settings}
        update={update}
        engine={props.ocrEngineStatus}
        downloadingPpocr={props.downloadingPpocr}
        ocrDownloadProgress={props.ocrDownloadProgress}
        onDownloadPpocr={props.onDownloadPpocr}
        onImportPpocrZip={props.onImportPpocrZip}
        onUninstallPpocr={props.onUninstallPpocr}
      />
      <CloudCard {...props} />
      <TranslationCard {...props} />
      <RecordingCard {...props} update={update} />
      <FfmpegCard {...props} />
      <HotkeyCard {...props} />
      <AboutCard {...props} update={update} />
    </div>
  );
}

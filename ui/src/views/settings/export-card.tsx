// The export card with its file-name template, and the clipboard ignore-list field.
import { useEffect, useRef, useState } from "preact/hooks";
import { formatFileName, type AppSettings } from "../../client";
import { isComposing } from "./accelerator";
import { Card, Choice, Row } from "./controls";
import { ToggleList, type UpdateSetting } from "./settings-cards";

export function splitIgnoredApps(text: string): string[] {
  return text
    .split(/[,，\n]/)
    .map((part) => part.trim())
    .filter((part) => part !== "");
}

export function IgnoredAppsField({ settings, update }: { settings: AppSettings; update: UpdateSetting }) {
  const joined = (settings.clipboardIgnoredApps ?? []).join(", ");
  const [text, setText] = useState(joined);
  useEffect(() => setText(joined), [joined]);
  const commit = (value: string) => update("clipboardIgnoredApps", splitIgnoredApps(value));
  return (
    <input
      type="text"
      class="set-input"
      value={text}
      placeholder="1password, bitwarden, keepassxc, 钥匙串访问"
      aria-label="配置自动豁免的密码管理器与应用名称列表"
      onInput={(e) => setText((e.currentTarget as HTMLInputElement).value)}
      onChange={(e) => commit((e.currentTarget as HTMLInputElement).value)}
      onBlur={(e) => commit((e.currentTarget as HTMLInputElement).value)}
    />
  );
}

// The template field hands one edit on once, although both its change and its loss of focus commit.
function TemplateField({ settings, update }: { settings: AppSettings; update: UpdateSetting }) {
  const stored = settings.filenameTemplate;
  const [input, setInput] = useState(stored);
  const lastSubmitted = useRef<string | null>(null);
  const seen = useRef(stored);
  if (seen.current !== stored) {
    seen.current = stored;
    lastSubmitted.current = null;
    if (input !== stored) setInput(stored);
  }
  const commit = (field: HTMLInputElement) => {
    const text = field.value.trim();
    if (text === "") {
      // Set the element too: the state may already hold the stored text while the field does not.
      field.value = stored;
      setInput(stored);
      lastSubmitted.current = null;
      return;
    }
    if (text === stored || text === lastSubmitted.current) return;
    lastSubmitted.current = text;
    update("filenameTemplate", text);
  };
  const ext = settings.exportFormat === "jpeg" ? "jpg" : settings.exportFormat;
  const preview = formatFileName(input.trim() === "" ? stored : input, "shot");
  return (
    <Row label="自定义导出文件名模板" hint={`预览：${preview}.${ext}`}>
      <input
        type="text"
        class="set-input mono"
        value={input}
        aria-label="自定义导出文件名模板"
        onInput={(e) => {
          lastSubmitted.current = null;
          setInput((e.currentTarget as HTMLInputElement).value);
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !isComposing(e)) (e.currentTarget as HTMLInputElement).blur();
        }}
        onChange={(e) => commit(e.currentTarget as HTMLInputElement)}
        onBlur={(e) => commit(e.currentTarget as HTMLInputElement)}
      />
    </Row>
  );
}

const EXPORT_TOGGLES = [
  ["autoSaveToDownloadDir", "保存时直接写入「图片 / 视频存储目录」（默认程序所在目录，免重复弹窗）", "一键直接保存到图片和视频存储目录"],
  ["autoCopyAfterCapture", "保存或贴图时同步复制到系统剪贴板", "截图保存后自动复制到剪贴板"],
  ["autoSaveToHistory", "自动写入本地历史记录（关闭后仅执行复制/保存，不入库留痕）", "自动保存截图、长截图、GIF 与录屏到本地历史记录"],
  ["autoIndexHistoryOcr", "自动为历史截图建立本地文字搜索索引（完全离线，方便按字搜图）", "自动为历史截图建立本地文字搜索索引"],
] as const;

const RETENTION = [
  [0, "不清理"],
  [7, "7 天"],
  [30, "30 天"],
  [90, "90 天"],
] as const;

export function ExportCard({ settings, update }: { settings: AppSettings; update: UpdateSetting }) {
  const opacity = Math.round((settings.defaultPinOpacity ?? 1) * 100);
  return (
    <Card id="sec-export" icon="image" title="图片导出格式与文件名模板">
      <Row label="默认图片导出格式" hint="支持无损 PNG、高兼容 JPEG 与小体积 WebP">
        <Choice
          options={[
            { value: "png", label: "PNG 无损" },
            { value: "jpeg", label: "JPEG 轻量" },
            { value: "webp", label: "WebP 现代" },
          ].map((o) => ({ ...o, aria: `设置默认导出格式为 ${o.label}` }))}
          current={settings.exportFormat}
          onPick={(v) => update("exportFormat", v)}
        />
      </Row>
      {settings.exportFormat !== "png" && (
        <Row label={`有损压缩画质 (${settings.jpegQuality}%)`} hint="仅对 JPEG / WebP 生效，推荐 85% – 95%">
          <input
            type="range"
            min={60}
            max={100}
            step={2}
            value={settings.jpegQuality}
            aria-label="调节 JPEG 或 WebP 导出质量"
            onInput={(e) => update("jpegQuality", Number((e.currentTarget as HTMLInputElement).value))}
          />
        </Row>
      )}
      <TemplateField settings={settings} update={update} />
      <ToggleList rows={EXPORT_TOGGLES} settings={settings} update={update} />
      <Row label="自动清理旧截图" hint="定期删除超过所选天数的历史截图及其文件，录屏与 GIF 不会被自动删除">
        <Choice
          options={RETENTION.map(([value, label]) => ({
            value: value as number,
            label,
            aria: value === 0 ? "关闭历史截图自动清理" : `自动删除超过 ${label} 的历史截图`,
          }))}
          current={settings.historyRetentionDays ?? 0}
          onPick={(v) => update("historyRetentionDays", v)}
        />
      </Row>
      <Row label="滚动长截图最大拼接高度" hint="控制单次长截图的像素上限，防止超长页面占用过多内存">
        <Choice
          options={[8000, 16000, 24000, 32000].map((n) => ({ value: n, label: `${n / 1000}k px`, aria: `设置滚动长截图最大高度 ${n} 像素` }))}
          current={settings.maxScrollHeightPx}
          onPick={(v) => update("maxScrollHeightPx", v)}
        />
      </Row>
      <Row label={`新建置顶贴图默认不透明度 (${opacity}%)`} hint="设为半透明后配合鼠标穿透，可直接垫在页面上方核对像素细节">
        <input
          type="range"
          min={30}
          max={100}
          step={5}
          value={opacity}
          aria-label="调节新建置顶贴图默认不透明度"
          onInput={(e) => update("defaultPinOpacity", Number((e.currentTarget as HTMLInputElement).value) / 100)}
        />
      </Row>
    </Card>
  );
}

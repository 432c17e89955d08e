// The optional FFmpeg card: the executables found on the system, the one in use, and the install
// form for a local file whose SHA-256 the user supplies. The typed path and digest stay in the card
// until the install button sends them.
import { useState } from "preact/hooks";
import type { FfmpegCandidate, FfmpegPluginStatus } from "../../client/commands/mainui";
import { BusyLabel, Card } from "./controls";
import "./ffmpeg-card.css";

export interface FfmpegCardProps {
  ffmpegStatus?: FfmpegPluginStatus;
  installingFfmpeg?: boolean;
  detectingFfmpeg?: boolean;
  onDetectSystemFfmpeg?(): void;
  onEnableSystemFfmpeg?(path: string): void;
  onUninstallFfmpeg?(): void;
  onPickFfmpegBinary?(): Promise<string | null>;
  onInstallFfmpeg?(path: string, sha256: string): void;
}

export function isValidSha256(text: string): boolean {
  return /^[0-9a-fA-F]{64}$/.test(text.trim());
}

// Where a candidate was found: "PATH" for a PATH entry, else the folder the search looked in
// ("/usr/local/bin", "~/.local/bin", …), which upper case would make into another path.
export function ffmpegPlaceLabel(source: string): string {
  return source === "path" ? "PATH" : source;
}

function capabilityLine(status: FfmpegPluginStatus): string {
  if (status.installed && !status.verified) return "无（未通过校验，请重新导入或启用）";
  return status.capabilities.length > 0 ? status.capabilities.join(" · ") : "WebM / MP3 / 裁剪倍速";
}

function CandidateRows({ status, busy, onEnable }: { status: FfmpegPluginStatus; busy: boolean; onEnable?(path: string): void }) {
  const candidates = (status.detectedSystemCandidates ?? []) as FfmpegCandidate[];
  if (candidates.length === 0) return null;
  return (
    <div class="ffmpeg-candidates">
      <div class="ffmpeg-candidates-title">检测到以下本机可用 FFmpeg（点击一键启用，零额外体积）：</div>
      {candidates.map((c) => {
        const enabled = status.installed && status.binaryPath === c.path;
        return (
          <div class="ffmpeg-candidate" key={c.path}>
            <div class="ffmpeg-candidate-text">
              <code>{c.path}</code>
              <small>{`${ffmpegPlaceLabel(c.source)} · ${c.versionLine}`}</small>
            </div>
            <button
              type="button"
              class="btn btn-sm btn-secondary"
              aria-label={`启用本机 FFmpeg：${c.path}`}
              disabled={busy || enabled}
              onClick={() => onEnable?.(c.path)}
            >
              {enabled ? "已启用" : "启用本机 FFmpeg"}
            </button>
          </div>
        );
      })}
    </div>
  );
}

export function FfmpegCard(props: FfmpegCardProps) {
  const status = props.ffmpegStatus;
  const [pathInput, setPathInput] = useState("");
  const [hashInput, setHashInput] = useState("");
  if (!status) return null;
  const installing = !!props.installingFfmpeg;
  const system = status.sourceKind === "system";
  const hashValid = isValidSha256(hashInput);
  const kind = system ? "本机已启用" : "插件已安装";
  // An executable that failed its check is never shown with the green "verified" look.
  const badge = status.installed && !status.verified ? (
    <span class="tag-optional">{`${kind} · 未通过校验`}</span>
  ) : status.installed ? (
    <span class="badge-free">{`${kind} · ${status.version || "已校验"}`}</span>
  ) : (
    <span class="tag-optional">未安装（非必需）</span>
  );
  const sub = (
    <>
      <strong>核心功能无需 FFmpeg</strong>（原生 H.264/H.265 MP4 录屏、720p 压缩、封面提取与区域/片段 GIF 开箱即用）。仅当您需要{" "}
      <strong>WebM (VP9) / MP3 音频提取 / 精准剪辑与 1.5×/2.0× 倍速</strong> 时可一键检测启用本机 FFmpeg 或导入经 SHA-256 校验的独立插件。
    </>
  );
  const actions = props.onDetectSystemFfmpeg && (
    <button
      type="button"
      class="btn btn-sm btn-secondary"
      aria-label="自动检测系统 PATH、/usr/local/bin、/usr/bin、~/.local/bin 或 /snap/bin 中的 FFmpeg"
      disabled={!!props.detectingFfmpeg}
      onClick={() => props.onDetectSystemFfmpeg?.()}
    >
      <BusyLabel busy={!!props.detectingFfmpeg} text="🔍 自动检测本机 FFmpeg" busyText="检测中…" />
    </button>
  );
  const pick = async () => {
    const path = await props.onPickFfmpegBinary?.();
    if (path) setPathInput(path);
  };
  return (
    <Card icon="video" title="按需扩展：独立 FFmpeg 专业转码插件" badge={badge} sub={sub} actions={actions}>
      <CandidateRows status={status} busy={installing} onEnable={props.onEnableSystemFfmpeg} />
      {status.installed ? (
        <div class="ffmpeg-installed">
          <div>{`来源：${system ? "本机系统 FFmpeg" : "独立 SHA-256 插件"} · 路径：${status.binaryPath}`}</div>
          {status.sha256 && <div class="ffmpeg-sha">{`SHA-256：${status.sha256}`}</div>}
          <div>{`已解锁能力：${capabilityLine(status)}`}</div>
          {props.onUninstallFfmpeg && (
            <button type="button" class="btn btn-sm btn-secondary" aria-label="停用并卸载可选 FFmpeg 专业转码插件" onClick={() => props.onUninstallFfmpeg?.()}>
              {system ? "停用本机联动" : "卸载插件释放空间"}
            </button>
          )}
        </div>
      ) : (
        <div class="ffmpeg-install-form">
          <div class="ffmpeg-path-row">
            <input
              class="set-input"
              value={pathInput}
              placeholder="选择本机已下载的 ffmpeg 可执行文件路径"
              aria-label="输入本机 FFmpeg 可执行文件路径"
              onInput={(e) => setPathInput((e.currentTarget as HTMLInputElement).value)}
            />
            {props.onPickFfmpegBinary && (
              <button type="button" class="btn btn-sm btn-secondary" aria-label="浏览选择本机 ffmpeg 可执行文件" onClick={() => void pick()}>
                📂 浏览本地文件
              </button>
            )}
          </div>
          <input
            class="set-input mono ffmpeg-hash"
            value={hashInput}
            maxLength={64}
            placeholder="必填：64 位十六进制 SHA-256 校验值（防篡改核验）"
            aria-label="输入必填的 64 位 FFmpeg SHA-256 校验哈希"
            onInput={(e) => setHashInput((e.currentTarget as HTMLInputElement).value)}
          />
          <div class={hashValid ? "sha-hint ok" : "sha-hint"}>
            {hashValid ? "✓ SHA-256 格式有效，可导入校验" : `需提供完整 64 位 SHA-256 十六进制哈希（当前 ${hashInput.trim().length}/64 位）`}
          </div>
          {props.onInstallFfmpeg && (
            <button
              type="button"
              class="btn btn-sm btn-primary"
              aria-label="校验并安装可选 FFmpeg 插件"
              disabled={installing || pathInput.trim() === "" || !hashValid}
              onClick={() => props.onInstallFfmpeg?.(pathInput.trim(), hashInput.trim().toLowerCase())}
            >
              <BusyLabel busy={installing} text="导入并校验安装" busyText="校验安装中…" />
            </button>
          )}
        </div>
      )}
    </Card>
  );
}

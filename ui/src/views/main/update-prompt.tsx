// The prompt that offers a new version, at the bottom right of the window.
import type { UpdateCheckResult } from "../../client";

export interface UpdatePromptProps {
  result: UpdateCheckResult;
  installing: boolean;
  onClose(): void;
  onInstall(): void;
  onDownload(): void;
  onDetails(): void;
  onSkip(): void;
}

export function UpdatePrompt({ result, installing, onClose, onInstall, onDownload, onDetails, onSkip }: UpdatePromptProps) {
  return (
    <div class="main-update-prompt card" role="status" aria-live="polite" aria-label="珂梵 Corvane 新版本更新提示">
      <div class="main-update-head">
        <div>
          <strong>珂梵 Corvane v{result.latestVersion} 已发布</strong>
          <small>当前版本 v{result.currentVersion}</small>
        </div>
        <button type="button" class="btn-icon" aria-label="关闭新版本更新提示" onClick={onClose}>
          ✕
        </button>
      </div>
      <div class="main-update-actions">
        <button type="button" class="btn btn-primary btn-sm" disabled={installing} aria-label="一键自动更新珂梵 Corvane 到最新版本" onClick={onInstall}>
          {installing ? "更新中…" : "一键自动更新"}
        </button>
        {(result.assetUrl || result.releaseUrl) && (
          <button type="button" class="btn btn-secondary btn-sm" aria-label="下载珂梵 Corvane 最新安装包" onClick={onDownload}>
            下载安装包
          </button>
        )}
        <button type="button" class="btn btn-ghost btn-sm" aria-label="查看珂梵 Corvane 新版本详情与更新日志" onClick={onDetails}>
          详情
        </button>
        <button type="button" class="btn btn-ghost btn-sm" aria-label="跳过此版本更新提示" onClick={onSkip}>
          跳过此版本
        </button>
      </div>
    </div>
  );
}

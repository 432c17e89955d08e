// The about card: version, updates, legal documents, diagnostics and the withdrawal of consent.
import type { ComponentChildren } from "preact";
import { useState } from "preact/hooks";
import { MAKER_ORIGIN, PAGE_VERSION, PRODUCT_PAGE_URL } from "../../client";
import { updateCheckText } from "../main/update-check";
import { SUPPORT_MAILBOX } from "../dialogs/legal-documents";
import { BusyLabel, Card, Toggle } from "./controls";
import { toggleChecked, type SettingsViewProps, type UpdateSetting } from "./settings-cards";

export const APP_IDENTIFIER = "com.corvane.corvane.desktop";
export const SITE_FILING_NUMBER = "浙ICP备2025000000号";

// What withdrawing actually does: privacy.json goes back to "not accepted" and the program quits.
export const WITHDRAW_TEXT =
  "撤回隐私政策同意后，本机的隐私同意记录（privacy.json）将被重置为未同意，应用随即退出并停用全局快捷键与托盘捕获；下次启动时会重新请求您的授权。您的截图、历史记录与设置不会因此被删除。";

function Optional({ on, children }: { on: unknown; children: ComponentChildren }) {
  return on ? <>{children}</> : null;
}

export function AboutCard(props: SettingsViewProps & { update: UpdateSetting }) {
  const { settings, update, updateResult, checkingUpdate, installingUpdate } = props;
  const [confirmVisible, setConfirmVisible] = useState(false);
  const grid: Array<[string, string]> = [
    ["应用版本", `v${PAGE_VERSION} (${APP_IDENTIFIER})`],
    ["官网主页", MAKER_ORIGIN],
    ["备案信息", SITE_FILING_NUMBER],
    ["客服与隐私邮箱", SUPPORT_MAILBOX],
  ];
  return (
    <Card id="sec-about" icon="info" title="关于 珂梵 Corvane 与合规支持">
      <div class="about-grid">
        {grid.map(([label, value]) => (
          <div key={label} class="about-entry">
            <small>{label}</small>
            <strong class="selectable">{value}</strong>
          </div>
        ))}
      </div>
      <Toggle
        checked={toggleChecked(settings, "autoCheckUpdates")}
        text="每次启动时自动检查新版本（优先访问珂梵官方镜像，仅读取版本信息）"
        aria="启动时自动检查珂梵 Corvane 新版本更新"
        onChange={(v) => update("autoCheckUpdates", v)}
      />
      <div class="set-inline wrap">
        <Optional on={props.onCheckUpdate}>
          <button type="button" class="btn btn-primary btn-sm" disabled={checkingUpdate} aria-label="检查珂梵 Corvane 新版本更新" onClick={() => props.onCheckUpdate?.()}>
            <BusyLabel busy={checkingUpdate} text="检查新版本" busyText="检查新版本中…" />
          </button>
        </Optional>
        <Optional on={props.onOpenUrl}>
          <button type="button" class="btn btn-secondary btn-sm" aria-label="打开珂梵 Corvane 官网与更新日志" onClick={() => props.onOpenUrl?.(PRODUCT_PAGE_URL)}>
            官网与反馈 ↗
          </button>
        </Optional>
        <Optional on={props.onOpenLegalDoc}>
          <button type="button" class="btn btn-secondary btn-sm" aria-label="在软件内查看珂梵 Corvane 用户服务协议" onClick={() => props.onOpenLegalDoc?.("terms")}>
            用户服务协议
          </button>
          <button type="button" class="btn btn-secondary btn-sm" aria-label="在软件内查看隐私政策与双清单" onClick={() => props.onOpenLegalDoc?.("privacy")}>
            隐私政策与双清单
          </button>
        </Optional>
        <Optional on={props.onReplayOnboarding}>
          <button type="button" class="btn btn-secondary btn-sm" aria-label="重新播放新手使用引导" onClick={() => props.onReplayOnboarding?.()}>
            重播新手引导
          </button>
        </Optional>
        <Optional on={props.onCopyDiagnostics}>
          <button type="button" class="btn btn-secondary btn-sm" aria-label="复制已脱敏的环境诊断报告到剪贴板" onClick={() => props.onCopyDiagnostics?.()}>
            复制脱敏诊断报告
          </button>
        </Optional>
        <Optional on={props.onOpenFeedback}>
          <button type="button" class="btn btn-secondary btn-sm" aria-label="打开在线意见反馈与官方回复窗口" onClick={() => props.onOpenFeedback?.()}>
            在线意见反馈与工单
          </button>
        </Optional>
        <Optional on={props.onDiagnosticEmailFeedback}>
          <button type="button" class="btn btn-secondary btn-sm" aria-label="一键复制脱敏诊断报告并打开邮件反馈" onClick={() => props.onDiagnosticEmailFeedback?.()}>
            📧 一键复制诊断并邮件反馈
          </button>
        </Optional>
        <Optional on={props.onWithdrawConsent}>
          <button type="button" class="btn btn-danger btn-sm" aria-label="撤回隐私政策同意并停止使用" onClick={() => setConfirmVisible(true)}>
            撤回隐私同意
          </button>
        </Optional>
      </div>
      {updateResult && (
        <div class={`update-banner${updateResult.hasUpdate ? " has-update" : ""}`}>
          <strong>{updateCheckText(updateResult)}</strong>
          {updateResult.notes && <p class="selectable">{updateResult.notes}</p>}
          {updateResult.hasUpdate && (
            <div class="set-inline wrap">
              <Optional on={props.onInstallUpdate}>
                <button type="button" class="btn btn-primary btn-sm" disabled={installingUpdate} aria-label="一键自动下载并安装珂梵 Corvane 最新版本" onClick={() => props.onInstallUpdate?.()}>
                  <BusyLabel busy={installingUpdate} text="⬇ 一键自动下载并更新" busyText="正在下载并安装更新…" />
                </button>
              </Optional>
              {updateResult.releaseUrl && props.onOpenUrl && (
                <button
                  type="button"
                  class="btn btn-secondary btn-sm"
                  aria-label="前往官网手动下载新版本安装包（绿色便携版适用）"
                  onClick={() => props.onOpenUrl?.(updateResult.releaseUrl)}
                >
                  去官网手动下载 ↗
                </button>
              )}
            </div>
          )}
        </div>
      )}
      {confirmVisible && (
        <div class="withdraw-box" role="alertdialog" aria-label="确认撤回隐私同意">
          <p>{WITHDRAW_TEXT}</p>
          <div class="set-inline">
            <button type="button" class="btn btn-secondary btn-sm" aria-label="取消撤回隐私同意" onClick={() => setConfirmVisible(false)}>
              取消
            </button>
            <button
              type="button"
              class="btn btn-danger btn-sm"
              aria-label="确认撤回隐私政策同意"
              onClick={() => {
                setConfirmVisible(false);
                Promise.resolve(props.onWithdrawConsent?.()).catch(() => {});
              }}
            >
              确认撤回
            </button>
          </div>
        </div>
      )}
    </Card>
  );
}

// The privacy promise that must be accepted before the program works fully. It has no close
// button and handles no keys: it ends only by accepting or declining.
import { DEVICE_PING_DISCLOSURE } from "./legal-documents";
import "./dialogs.css";

export interface PrivacyConsentDialogProps {
  onAccept(): void;
  onDecline(): void;
  onOpenLegalDoc(tab: "privacy" | "terms"): void;
}

export function PrivacyConsentDialog({ onAccept, onDecline, onOpenLegalDoc }: PrivacyConsentDialogProps) {
  return (
    <div class="studio-modal-scrim dlg-consent-scrim">
      <div class="studio-modal-card dlg-consent" role="dialog" aria-modal="true" aria-label="珂梵 Corvane 隐私与使用协议确认">
        <div class="dlg-consent-head">
          <span class="dlg-logo">珂</span>
          <div>
            <div class="dlg-title">欢迎使用 珂梵 Corvane 桌面版</div>
            <div class="dlg-subtitle">本地离线优先 · 零第三方统计</div>
          </div>
        </div>
        <div class="dlg-consent-body">
          <p>我们深知截图、录屏与剪贴板内容的高度敏感性。在您开始使用前，请确认以下核心隐私承诺：</p>
          <ul>
            <li>
              <strong>100% 端侧本地处理：</strong>
              区域截图、贴图、手动马赛克/模糊、系统原生离线 OCR 识字、智能脱敏、离线二维码解码、MP4 录屏与 GIF 动图导出均完全在您的设备本地完成，
              <strong>绝不上传任何图像、音频或屏幕内容</strong>。
            </li>
            <li>
              <strong>零第三方统计 SDK：</strong>
              不接入广告、画像或第三方遥测 SDK；基础使用计数仅保存在本地配置文件中，可随时清除。{DEVICE_PING_DISCLOSURE}
            </li>
            <li>
              <strong>按需系统权限：</strong>
              仅在您主动触发对应功能时使用录屏/辅助功能/麦克风权限，可选自带图床默认关闭；支持随时在软件内查阅协议或撤回同意。
            </li>
          </ul>
          <div class="dlg-links">
            <button type="button" class="dlg-link" aria-label="在软件内查看完整隐私政策与双清单" onClick={() => onOpenLegalDoc("privacy")}>
              《珂梵 Corvane 隐私政策与双清单》
            </button>
            <button type="button" class="dlg-link" aria-label="在软件内查看珂梵 Corvane 用户服务协议" onClick={() => onOpenLegalDoc("terms")}>
              《用户服务协议》
            </button>
          </div>
        </div>
        <div class="dlg-foot">
          <button type="button" class="btn btn-secondary" aria-label="暂不同意隐私政策并退出应用" onClick={onDecline}>
            暂不同意并退出
          </button>
          <button type="button" class="btn btn-primary" aria-label="同意隐私政策并进入珂梵 Corvane" onClick={onAccept}>
            同意并继续使用
          </button>
        </div>
      </div>
    </div>
  );
}

// Shown instead while the consent record could not be read: nothing is assumed about it.
export function ConsentUnknownDialog({ error, onRetry, onExit }: { error: string; onRetry(): void; onExit(): void }) {
  return (
    <div class="studio-modal-scrim dlg-consent-scrim">
      <div class="studio-modal-card dlg-consent" role="alertdialog" aria-modal="true" aria-label="无法读取隐私同意状态">
        <div class="dlg-title">无法读取隐私同意状态</div>
        <p class="dlg-consent-body selectable">读取本机隐私同意记录失败：{error}</p>
        <div class="dlg-foot">
          <button type="button" class="btn btn-secondary" aria-label="退出珂梵 Corvane" onClick={onExit}>
            退出
          </button>
          <button type="button" class="btn btn-primary" aria-label="重新读取隐私同意状态" onClick={onRetry}>
            重试
          </button>
        </div>
      </div>
    </div>
  );
}

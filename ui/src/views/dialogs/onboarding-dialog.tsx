// A short step-by-step introduction, shown once after consent and again on request.
import { useEffect, useState } from "preact/hooks";
import { defaultHotkeys, formatShortcut, type HotkeyBinding } from "../../client";
import { Icon } from "../../theme/icon";
import "./dialogs.css";

export interface OnboardingStep {
  tagline: string;
  title: string;
  desc: string;
  highlights: string[];
}

// The keys named in the steps come from the user's bindings, so the text never promises a key
// that does something else.
export function onboardingSteps(hotkeys: HotkeyBinding[]): OnboardingStep[] {
  const list = hotkeys.length > 0 ? hotkeys : defaultHotkeys();
  const key = (action: string) => {
    const b = list.find((x) => x.action === action);
    return b && b.enabled && b.shortcut ? formatShortcut(b.shortcut) : "（未设置快捷键）";
  };
  const capture = key("capture");
  const pin = key("pin_clipboard");
  return [
    {
      tagline: "毫秒级响应",
      title: `${capture} 瞬时截图，${pin} 桌面置顶贴图`,
      desc: "预热无边框全屏遮罩毫秒级呼出；自动识别系统窗口边界，支持 1px 方向键微调、像素标尺、马赛克与高斯模糊打码。",
      highlights: [
        `${capture}：区域截图与 13 种高分标注工具`,
        `${pin}：将剪贴板图片或文本秒变置顶贴图`,
        `${key("toggle_click_through")}：一键解除全部贴图鼠标穿透状态`,
      ],
    },
    {
      tagline: "全本地零上传",
      title: "高清录屏 + 系统离线识字与智能打码",
      desc: "开箱即用录制高清 MP4 与区域 GIF 动图；直接调用系统原生离线识字能力，一键打码敏感信息，数据 100% 留在您的电脑本地。",
      highlights: [
        "录屏支持全屏/区域选择、暂停恢复、快速压缩与转 GIF 动图",
        "100% 离线提取屏幕中英文文字、一键遮挡手机号/身份证/银行卡",
        "如需更多视频剪辑与格式转换，可在设置中按需启用独立 FFmpeg 扩展",
      ],
    },
  ];
}

export function OnboardingDialog({ hotkeys = [], onComplete }: { hotkeys?: HotkeyBinding[]; onComplete(): void }) {
  const steps = onboardingSteps(hotkeys);
  const [index, setIndex] = useState(0);
  const last = steps.length - 1;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        onComplete();
      } else if (e.key === "ArrowRight") setIndex((i) => Math.min(i + 1, last));
      else if (e.key === "ArrowLeft") setIndex((i) => Math.max(i - 1, 0));
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onComplete, last]);
  const step = steps[index];
  return (
    <div class="studio-modal-scrim dlg-onboarding-scrim">
      <div class="studio-modal-card dlg-onboarding" role="dialog" aria-modal="true" aria-label="珂梵 Corvane 新手引导">
        <div class="dlg-row-between">
          <span class="dlg-step-badge">{`步骤 ${index + 1} / ${steps.length} · ${step.tagline}`}</span>
          <button type="button" class="btn btn-secondary btn-sm" aria-label="跳过新手引导" onClick={onComplete}>
            跳过
          </button>
        </div>
        <div class="dlg-onboarding-title">{step.title}</div>
        <p class="dlg-onboarding-desc">{step.desc}</p>
        <div class="dlg-highlights">
          {step.highlights.map((h) => (
            <div key={h} class="dlg-highlight">
              <Icon name="check" size={14} strokeWidth={2.6} class="dlg-check" />
              <span>{h}</span>
            </div>
          ))}
        </div>
        <div class="dlg-row-between dlg-onboarding-foot">
          <div class="dlg-dots">
            {steps.map((s, i) => (
              <span key={s.tagline} class={`dlg-dot${i === index ? " current" : ""}`} />
            ))}
          </div>
          <div class="dlg-foot-buttons">
            {index > 0 && (
              <button type="button" class="btn btn-secondary btn-sm" aria-label="返回上一步引导" onClick={() => setIndex(index - 1)}>
                上一步
              </button>
            )}
            {index < last ? (
              <button type="button" class="btn btn-primary btn-sm" aria-label="进入下一步引导" onClick={() => setIndex(index + 1)}>
                下一步
              </button>
            ) : (
              <button type="button" class="btn btn-primary btn-sm" aria-label="开始使用珂梵 Corvane" onClick={onComplete}>
                <Icon name="sparkles" size={14} />
                开始使用
              </button>
            )}
          </div>
        </div>
      </div>
    </div>
  );
}

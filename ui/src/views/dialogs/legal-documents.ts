// The two legal documents built into the page, readable offline, and the operator's details.
export const OPERATOR_NAME = "杭州珂梵软件科技有限公司";
export const OPERATOR_FILING_NUMBER = "浙ICP备2025000000号";
export const SUPPORT_MAILBOX = "support@corvane.com";

export interface LegalBullet {
  lead: string;
  text: string;
}

export interface LegalSection {
  id: string;
  shortLabel: string;
  title: string;
  paragraphs?: string[];
  bullets?: LegalBullet[];
  table?: { headers: string[]; rows: string[][] };
  crossRef?: { targetTab: LegalDocId; label: string };
}

export type LegalDocId = "privacy" | "terms";

export interface LegalDocument {
  id: LegalDocId;
  tabLabel: string;
  title: string;
  version: string;
  effectiveDate: string;
  summaryTitle: string;
  summaryText: string;
  sections: LegalSection[];
}

// The device ping is the one thing that leaves the machine without the user asking; both the
// consent dialog and the policy say so, with its opt-out.
export const DEVICE_PING_DISCLOSURE =
  "同意本协议后，程序会定期向珂梵服务器发送一次设备心跳（由本机标识加盐哈希得到的设备标识、设备名称、软件版本、操作系统类型与处理器架构，不含任何屏幕、音频、剪贴板或文件内容），用于统计活跃设备与版本分布；设置环境变量 CORVANE_TELEMETRY_OPT_OUT=1 或 QERB_TELEMETRY_OPT_OUT=1 即可关闭。";

const ORDINALS = ["一", "二", "三", "四", "五", "六", "七", "八", "九", "十"];

function numbered(sections: LegalSection[]): LegalSection[] {
  return sections.map((s, i) => ({ ...s, title: `${ORDINALS[i]}、${s.title}` }));
}

const PRIVACY: LegalDocument = {
  id: "privacy",
  tabLabel: "隐私政策与双清单",
  title: "《珂梵 Corvane 隐私政策》",
  version: "v2.2.0",
  effectiveDate: "2026年12月9日",
  summaryTitle: "核心隐私摘要（v2.2.0）",
  summaryText:
    "珂梵 Corvane 的区域截图、置顶贴图、标注、长截图、拼图、PDF 与操作手册导出、GIF 与视频录制、二维码识别和离线文字识别，默认全部在您的电脑本地完成。我们不接入任何广告或第三方追踪组件，不会自动上传您的图像、音频、剪贴板或文件内容；唯一自动发出的网络请求是可关闭的设备心跳（不含任何内容）。本政策全文内置于软件中，断网也可随时查阅。",
  sections: numbered([
    {
      id: "privacy-intro",
      shortLabel: "适用范围",
      title: "引言与适用范围",
      paragraphs: [
        `本政策由${OPERATOR_NAME}（以下简称“我们”）发布，您可通过 ${SUPPORT_MAILBOX} 与我们联系。`,
        "我们依据《个人信息保护法》《数据安全法》及各应用商店的规则处理个人信息，软件中不包含任何广告、用户画像、追踪或数据共享 SDK。",
      ],
      bullets: [{ lead: "适用产品：", text: "珂梵 Corvane 桌面版（Windows、Linux 等受支持的桌面系统）及其内置的全部功能模块。" }],
    },
    {
      id: "privacy-functions",
      shortLabel: "业务功能",
      title: "我们如何收集与使用您的信息（按业务功能逐项说明）",
      bullets: [
        { lead: "1. 截图、拼图、PDF 与操作手册：", text: "截取的屏幕画面仅在本机内存与您选择的存储目录中处理和保存，导出文件只写入您指定的位置。" },
        { lead: "2. 离线识字、脱敏与扫码：", text: "文字识别、敏感信息打码与二维码解码均在本机完成；历史截图文字索引最多保留 1,000 条，仅存于本地。" },
        { lead: "3. 录屏、GIF 与可选 FFmpeg 插件：", text: "录制的视频、声音与动图只保存在本机；FFmpeg 插件需您手动启用并经 SHA-256 校验。" },
        { lead: "4. 剪贴板历史、存储目录与贴图：", text: "剪贴板历史和贴图数据保存在您设置的本地目录中，敏感条目按您的设置到期销毁。" },
        { lead: "5. 自有云盘与 NAS 同步：", text: "默认关闭；仅在您配置自己的服务器后按您的操作同步，账号密钥保存在系统凭据库中。" },
        { lead: "6. 更新检查、设备心跳与故障日志：", text: "更新检查只读取版本信息；设备心跳只含由本机标识加盐哈希得到的设备标识、设备名称、版本、系统类型与架构，可通过环境变量 CORVANE_TELEMETRY_OPT_OUT=1 或 QERB_TELEMETRY_OPT_OUT=1 关闭；本地故障日志脱敏后最多保留 10 条，不会自动上传。" },
      ],
    },
    {
      id: "privacy-permissions",
      shortLabel: "系统权限",
      title: "系统权限调用明细",
      bullets: [
        { lead: "屏幕捕获：", text: "仅在您触发截图、录屏、扫码或取色时读取屏幕画面。" },
        { lead: "麦克风（可选）：", text: "仅在您开启录屏麦克风收音时使用。" },
        { lead: "辅助功能（可选，仅 macOS）：", text: "用于自动滚动长截图，拒绝后降级为手动滚动。" },
        { lead: "置顶窗口与网络访问：", text: "置顶窗口用于贴图与工具条；网络仅在更新检查、设备心跳和您主动使用的在线功能时访问。" },
      ],
    },
    {
      id: "privacy-collected",
      shortLabel: "已收集清单",
      title: "《已收集个人信息清单》",
      paragraphs: ["下表列出软件在本机处理的信息类别；除标明者外，均不会上传到我们的服务器。"],
      table: {
        headers: ["信息类别", "具体内容", "使用场景", "处理目的", "存储位置", "保存期限", "是否上传服务器"],
        rows: [
          ["屏幕图像", "截图、录屏画面、打开的图片", "截图、录屏、编辑", "完成您发起的捕获与编辑", "本机存储目录", "由您删除或按清理设置", "否"],
          ["声音", "麦克风与系统音频", "录屏", "录制讲解视频", "本机视频文件", "由您删除", "否"],
          ["识别文字", "OCR 结果与历史索引", "识字、按字搜图", "文字提取与检索", "本机索引文件", "最多 1,000 条", "否"],
          ["剪贴板内容", "文本、图片与来源应用名", "剪贴板历史", "快速回填与队列粘贴", "本机剪贴板目录", "按条数上限与阅后即焚设置", "否"],
          ["自有图床设置", "地址、账号与密钥", "云盘 / NAS 同步", "连接您自己的服务器", "配置文件与系统凭据库", "由您清除", "仅发往您配置的服务器"],
          ["偏好与故障摘要", "设置项、脱敏故障日志、加盐哈希的设备标识", "软件运行、设备心跳", "保存偏好、排查问题、统计活跃设备", "本机配置目录", "故障日志最多 10 条", "仅设备心跳，可关闭"],
        ],
      },
    },
    {
      id: "privacy-third-party",
      shortLabel: "第三方清单",
      title: "《第三方信息共享与 SDK 清单》",
      paragraphs: ["软件未接入任何商业统计、广告或崩溃上报类第三方 SDK，也不向第三方出售或共享您的信息。"],
      table: {
        headers: ["SDK / 服务名称", "适用平台", "提供方", "使用目的", "涉及处理的数据", "说明"],
        rows: [
          ["无第三方统计 / 广告 / 崩溃上报 SDK", "全部平台", "—", "—", "—", "软件不包含此类组件"],
          ["您自行配置的图床或存储端点", "全部平台", "您选择的服务商", "上传与同步您选择的文件", "您主动上传的文件", "可选，默认关闭"],
        ],
      },
    },
    {
      id: "privacy-storage",
      shortLabel: "存储安全",
      title: "数据存储地点、安全措施与保存期限",
      bullets: [
        { lead: "存储地点：", text: "数据保存在本机程序目录或系统应用数据目录中，也可由您改到自选目录。" },
        { lead: "安全措施：", text: "密码与密钥只存入系统凭据库，配置文件中不保存明文密钥；文件写入采用原子替换防止损坏。" },
        { lead: "保存期限：", text: "数据在您删除、清理或卸载时移除；自动清理按您在设置中选择的期限执行。" },
      ],
    },
    {
      id: "privacy-minors",
      shortLabel: "未成年人",
      title: "未成年人保护",
      paragraphs: [
        "本软件面向成年人的办公与学习场景。未满十四周岁的未成年人应在监护人同意和指导下使用。",
        "我们不会有意收集未成年人的个人信息；如监护人发现相关情况，请通过客服邮箱联系我们处理。",
      ],
    },
    {
      id: "privacy-rights",
      shortLabel: "权利与联系",
      title: "您的权利、撤回隐私同意与联系我们",
      bullets: [
        { lead: "查阅与删除：", text: "您可在历史记录、剪贴板管理与存储目录中随时查看并删除本地数据。" },
        { lead: "撤回同意：", text: "在“设置中心 → 关于与更新”中点击“撤回隐私同意”，本机同意记录将被重置，软件随即退出。" },
        { lead: "撤回系统权限：", text: "您可在操作系统的隐私设置中随时收回屏幕录制、麦克风等权限。" },
        { lead: "联系我们：", text: `通过 ${SUPPORT_MAILBOX} 联系我们，我们将在 15 个工作日内答复。` },
      ],
    },
  ]),
};

const TERMS: LegalDocument = {
  id: "terms",
  tabLabel: "用户服务协议",
  title: "《珂梵 Corvane 用户服务协议》",
  version: "v1.4",
  effectiveDate: "2026年12月10日",
  summaryTitle: "核心服务承诺（v1.4）",
  summaryText: "本地优先处理，您捕获与录制的内容归您所有；自带图床由您自行负责；请合法使用本软件；软件按现状提供，协议修订会在软件内公告。",
  sections: numbered([
    {
      id: "terms-privacy-byo",
      shortLabel: "隐私与图床",
      title: "隐私保护、用户内容所有权与自带图床责任说明",
      paragraphs: [
        "珂梵 Corvane 坚持本地优先处理。您截取、录制、识别或编辑产生的全部内容归您所有，我们不会主张任何权利。",
        "如您自行配置图床、云盘或 NAS，相关账号、费用与上传内容的合规性由您自行负责。",
      ],
      crossRef: { targetTab: "privacy", label: "在软件内切换查看《珂梵 Corvane 隐私政策与双清单》 →" },
    },
    {
      id: "terms-ip",
      shortLabel: "知识产权",
      title: "知识产权与合法使用规范",
      bullets: [
        { lead: "软件权利：", text: "本软件的著作权及相关知识产权归运营方所有。" },
        { lead: "禁止行为：", text: "不得反向工程、破解或将本软件用于侵犯他人权益的用途。" },
        { lead: "合法使用：", text: "截图与录屏请遵守法律法规，尊重他人的隐私与著作权。" },
      ],
    },
    {
      id: "terms-disclaimer",
      shortLabel: "免责与修订",
      title: "免责声明与协议修订",
      paragraphs: [
        "本软件按现状提供，我们尽力保证其稳定可靠，但不对特定用途的适用性作出保证。",
        "协议如有修订，将在软件内显著位置公告，修订后继续使用即视为接受。",
      ],
    },
    {
      id: "terms-contact",
      shortLabel: "联系我们",
      title: "联系我们",
      paragraphs: [
        `运营方：${OPERATOR_NAME}，网站备案号：${OPERATOR_FILING_NUMBER}。`,
        `客服与隐私保护邮箱：${SUPPORT_MAILBOX}（可在下方页脚选中或一键复制）。`,
      ],
    },
  ]),
};

export const LEGAL_DOCUMENTS: Record<LegalDocId, LegalDocument> = { privacy: PRIVACY, terms: TERMS };

export function legalDocument(id: string): LegalDocument {
  return id === "terms" ? TERMS : PRIVACY;
}

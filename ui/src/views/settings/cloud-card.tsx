// The cloud / NAS card. It edits a working copy of the stored upload record and a typed secret,
// and sends them only on its buttons; the copy is taken again whenever the stored record is
// replaced. The secret is typed into a password field and never shown back.
import { useRef, useState } from "preact/hooks";
import { defaultImageUploadConfig, type ImageUploadConfig } from "../../client";
import { Icon } from "../../theme/icon";
import { BusyLabel, Card, Choice, Row, SecretField, Toggle } from "./controls";
import type { SettingsViewProps } from "./settings-cards";
import "./cloud-card.css";

export interface CloudTargetPreset {
  id: string;
  name: string;
  category: "nas" | "cloud_drive" | "object_storage";
  provider: "webdav" | "s3_compatible";
  placeholder: string;
  endpoint?: string;
  region?: string;
  pathPrefix: string;
  pathStyle: boolean;
  accountLabel: string;
  secretLabel: string;
  hint: string;
}

const nas = (id: string, name: string, port: number, account: string, secret: string, hint: string): CloudTargetPreset => ({
  id, name, category: "nas", provider: "webdav", placeholder: `http://192.168.1.100:${port}/`, pathPrefix: "Corvane",
  pathStyle: true, accountLabel: account, secretLabel: secret, hint,
});
const store = (id: string, name: string, region: string, placeholder: string, pathStyle: boolean, account: string, secret: string, hint: string): CloudTargetPreset => ({
  id, name, category: "object_storage", provider: "s3_compatible", placeholder, region, pathPrefix: "corvane", pathStyle,
  accountLabel: account, secretLabel: secret, hint,
});

export const CLOUD_PRESETS: readonly CloudTargetPreset[] = [
  nas("synology_nas", "群晖 Synology NAS", 5005, "群晖 DSM 用户名", "群晖账号密码",
    "在群晖套件中心安装并启用「WebDAV Server」（HTTP 默认 5005 / HTTPS 默认 5006），填写共享目录前缀即可直连同步。"),
  nas("fnos_nas", "飞牛 fnOS NAS", 5005, "飞牛 NAS 用户名", "飞牛 NAS 密码",
    "在飞牛 fnOS「系统设置 → 文件共享协议 → WebDAV」中开启服务并授权目标文件夹，支持自动建目录同步图片/视频/剪贴板。"),
  nas("qnap_nas", "威联通 QNAP NAS", 8080, "QNAP 用户名", "QNAP 密码",
    "在 QTS「控制台 → 应用程序 → Web 服务器」启用 WebDAV，并配置共享文件夹的 WebDAV 访问权限。"),
  nas("ugreen_zspace_nas", "绿联 / 极空间 NAS", 5005, "NAS 账号", "NAS 密码",
    "在绿联 UGOS Pro / 极空间「文件服务 → WebDAV」中打开开关并复制局域网或内网穿透地址即可直连。"),
  { ...nas("nextcloud_webdav", "Nextcloud / ownCloud", 80, "Nextcloud 用户名", "应用专用密码",
    "建议在 Nextcloud「个人设置 → 安全 → 设备与会话」生成独立应用密码，填写完整 WebDAV 路径。"),
    placeholder: "https://cloud.example.com/remote.php/dav/files/用户名/" },
  { ...store("minio_s3", "自建 MinIO (S3)", "us-east-1", "http://192.168.1.100:9000", true, "MinIO Access Key", "MinIO Secret Key",
    "自建 MinIO 默认启用路径风格（Path-Style），在控制台创建 Bucket 与 Access Key 后即可直接同步大体积录屏与截图。"),
    category: "nas" },
  { id: "nutstore_webdav", name: "坚果云 Nutstore", category: "cloud_drive", provider: "webdav",
    placeholder: "https://dav.jianguoyun.com/dav/", endpoint: "https://dav.jianguoyun.com/dav/", pathPrefix: "Corvane",
    pathStyle: true, accountLabel: "坚果云注册邮箱", secretLabel: "第三方应用密码",
    hint: "登录坚果云网页版「账户信息 → 安全选项 → 第三方应用管理」添加应用密码（注意不是网页登录密码），程序会自动创建 Corvane 目录。" },
  { id: "alist_openlist", name: "Alist / OpenList 全网盘聚合", category: "cloud_drive", provider: "webdav",
    placeholder: "http://192.168.1.100:5244/dav/", pathPrefix: "百度网盘/Corvane", pathStyle: true,
    accountLabel: "Alist / OpenList 用户名", secretLabel: "Alist / OpenList 密码",
    hint: "通过自建 Alist / OpenList 的 /dav 接口可统一写入百度网盘、阿里云盘、夸克网盘、115、OneDrive、天翼云盘等常用网盘账号。" },
  store("aliyun_oss", "阿里云 OSS", "oss-cn-hangzhou", "https://oss-cn-hangzhou.aliyuncs.com", false, "AccessKey ID", "AccessKey Secret",
    "阿里云 OSS 使用虚拟托管域名风格（关闭 Path-Style），推荐创建仅限目标 Bucket 读写权限的 RAM 子账号密钥。"),
  store("tencent_cos", "腾讯云 COS", "ap-guangzhou", "https://cos.ap-guangzhou.myqcloud.com", false, "SecretId", "SecretKey",
    "存储桶名称需包含 APPID（如 corvane-1250000000），区域填写对应地域标识（如 ap-guangzhou / ap-shanghai）。"),
  store("huawei_obs", "华为云 OBS", "cn-south-1", "https://obs.cn-south-1.myhuaweicloud.com", false, "AK (Access Key)", "SK (Secret Key)",
    "填写对应区域的 OBS Endpoint 与桶名，开启 S3 协议兼容后可高速存储截图、录屏与跨设备剪贴板。"),
  store("qiniu_kodo", "七牛云 Kodo (S3)", "cn-east-1", "https://s3.cn-east-1.qiniucs.com", false, "AccessKey", "SecretKey",
    "请使用七牛云的 S3 兼容域名（如 s3.cn-east-1.qiniucs.com）；对外分享链接建议绑定自定义加速域名。"),
  store("cloudflare_r2", "Cloudflare R2", "auto", "https://<账户 ID>.r2.cloudflarestorage.com", true, "R2 Access Key ID", "R2 Secret Access Key",
    "零出口流量费，Region 保持 auto，启用 Path-Style 并填写绑定的公开自定义域名即可兼作高速个人图床与同步盘。"),
];

const CATEGORIES = [
  ["nas", "NAS 私有云"],
  ["cloud_drive", "主流云盘账号"],
  ["object_storage", "对象存储"],
] as const;

const PROTOCOLS = [
  { value: "webdav", label: "WebDAV" },
  { value: "s3_compatible", label: "S3 · OSS · COS · R2" },
  { value: "custom_http", label: "自定义 HTTP 图床" },
];

const LINK_FORMATS = [
  { value: "markdown", label: "Markdown" },
  { value: "html", label: "HTML" },
  { value: "url", label: "纯链接" },
];

const ENDPOINT_LABELS: Record<string, string> = {
  webdav: "WebDAV 服务地址（NAS / 云盘 Endpoint）",
  s3_compatible: "对象存储 Endpoint 地址",
  custom_http: "自定义上传接口 URL",
};
const ENDPOINT_EXAMPLES: Record<string, string> = {
  webdav: "http://192.168.1.100:5005/",
  s3_compatible: "https://s3.us-east-1.amazonaws.com",
  custom_http: "https://img.example.com/api/upload",
};
const SECRET_LABELS: Record<string, string> = {
  webdav: "密码 / 应用专用密码",
  s3_compatible: "SecretAccessKey 密钥",
  custom_http: "认证 Token / API Key（选填）",
};

// 127.0.0.0/8, ::1, localhost and its subdomains.
export function isLoopbackHost(host: string): boolean {
  const h = host.toLowerCase().replace(/^\[|\]$/g, "");
  return h === "localhost" || h.endsWith(".localhost") || h === "::1" || /^127(\.\d{1,3}){3}$/.test(h);
}

// True when a secret would travel unencrypted: plain http to a host other than this machine.
export function secretTravelsInClear(endpoint: string): boolean {
  const match = /^http:\/\/(?:[^@/?#]*@)?(\[[^\]]*\]|[^:/?#]*)/i.exec(endpoint.trim());
  return match !== null && match[1] !== "" && !isLoopbackHost(match[1]);
}

export type CloudCardProps = Pick<
  SettingsViewProps,
  | "settings"
  | "savingUploadConfig"
  | "testingUploadConfig"
  | "syncingCloudNas"
  | "pullingCloudClipboard"
  | "onSaveUploadConfig"
  | "onTestUploadConfig"
  | "onSyncCloudNas"
  | "onPullCloudClipboard"
>;

const categoryOf = (presetId: string) => CLOUD_PRESETS.find((p) => p.id === presetId)?.category;

export function CloudCard(props: CloudCardProps) {
  const stored = props.settings.imageUpload;
  const [edit, setEdit] = useState<ImageUploadConfig>({ ...defaultImageUploadConfig(), ...stored });
  const [secret, setSecret] = useState("");
  const [category, setCategory] = useState<string>(categoryOf(stored?.presetId ?? "") ?? "nas");
  // A new stored record (any save replaces the settings) replaces the working copy; the same
  // record handed again does not, so typing survives unrelated updates of the view.
  const seen = useRef(stored);
  if (seen.current !== stored) {
    seen.current = stored;
    setEdit({ ...defaultImageUploadConfig(), ...stored });
    const c = categoryOf(stored?.presetId ?? "");
    if (c) setCategory(c);
  }
  const saving = !!props.savingUploadConfig;
  const testing = !!props.testingUploadConfig;
  const set = (patch: Partial<ImageUploadConfig>) => setEdit({ ...edit, ...patch });
  const provider = edit.provider;
  const preset = CLOUD_PRESETS.find((p) => p.id === edit.presetId);
  // Its labels and example address only while its protocol is the one chosen.
  const fieldPreset = preset?.provider === provider ? preset : undefined;
  const custom = provider === "custom_http";
  const blank = edit.endpoint.trim() === "";
  const warnClear = (edit.hasSecret || secret.trim() !== "") && secretTravelsInClear(edit.endpoint);

  const applyPreset = (p: CloudTargetPreset) => {
    setCategory(p.category);
    set({
      enabled: true,
      presetId: p.id,
      provider: p.provider,
      endpoint: p.endpoint ?? edit.endpoint,
      region: p.region ?? edit.region,
      pathPrefix: p.pathPrefix,
      pathStyle: p.pathStyle,
      syncImages: edit.syncImages ?? true,
    });
  };

  const save = async (clearSecret: boolean): Promise<boolean> => {
    if (!props.onSaveUploadConfig) return false;
    const config = edit.enabled && edit.provider === "none" ? { ...edit, provider: "webdav" } : edit;
    setEdit(config);
    const typed = secret.trim();
    const ok = await props.onSaveUploadConfig(config, clearSecret || typed === "" ? null : typed, clearSecret);
    if (ok === false) return false;
    setSecret("");
    return true;
  };
  // The actions never run on an unsaved target.
  const saveThen = (action?: () => void) => async () => {
    if (props.onSaveUploadConfig && !(await save(false))) return;
    action?.();
  };

  const field = (key: keyof ImageUploadConfig, label: string, placeholder: string, aria: string) => (
    <label class="set-field" key={key}>
      <span>{label}</span>
      <input
        class="set-input mono"
        value={String(edit[key] ?? "")}
        placeholder={placeholder}
        aria-label={aria}
        onInput={(e) => set({ [key]: (e.currentTarget as HTMLInputElement).value } as Partial<ImageUploadConfig>)}
      />
    </label>
  );

  const toggles: Array<[keyof ImageUploadConfig, string, string, boolean]> = [
    ["syncImages", "同步图片与 GIF 到远端（images/ · gifs/）", "增量同步范围包含图片和 GIF", true],
    ["syncVideos", "同步高清录屏视频到远端（videos/，单文件 ≤ 512MB）", "增量同步范围包含录屏视频", !custom],
    ["syncClipboard", "同步剪贴板历史（自动过滤敏感阅后即焚条目，跨设备可拉取合并）", "增量同步范围包含剪贴板历史与图片", !custom],
    ["autoUploadOnCapture", "截图完成后自动上传并复制链接", "截图完成后自动上传并复制链接", true],
    ["autoSyncVideos", "录屏完成后自动后台同步到云盘 / NAS", "录屏结束后自动后台同步到云盘或 NAS", !custom],
    ["autoSyncClipboard", "剪贴板新增非敏感内容时自动后台同步", "剪贴板新增非敏感内容时自动后台同步", !custom],
    ["pathStyle", "启用 Path-Style 路径访问（MinIO / R2 推荐开启；OSS / COS / OBS / 七牛云关闭）", "对象存储启用 Path-Style 路径模式", provider === "s3_compatible"],
  ];

  return (
    <Card
      id="sec-cloud"
      icon="cloud"
      title="云盘账号与 NAS 远程存储 / 图床直连"
      badge={edit.hasSecret ? <span class="badge-free">密码 / 密钥已安全保存在系统钥匙串</span> : null}
      sub="支持群晖 / 飞牛 fnOS / 威联通 / 绿联·极空间 NAS、坚果云、Alist·OpenList（百度/阿里/夸克/115/OneDrive 聚合）、Nextcloud、MinIO 及阿里云 OSS / 腾讯云 COS / 华为云 OBS / 七牛云 / Cloudflare R2，直接同步图片、录屏视频与剪贴板，绝不经过第三方中转。"
      actions={
        <Toggle
          checked={edit.enabled}
          text="启用云盘 / NAS"
          aria="启用云盘账号与 NAS 远程存储直连"
          onChange={(on) => set(on && edit.provider === "none" ? { enabled: on, provider: "webdav" } : { enabled: on })}
        />
      }
    >
      <div class="set-box cloud-presets">
        <strong>常用云盘账号 / NAS 一键预设</strong>
        <div class="seg" role="group" aria-label="切换云盘与 NAS 预设分类">
          {CATEGORIES.map(([value, label]) => (
            <button
              key={value}
              type="button"
              class={`seg-btn${category === value ? " active" : ""}`}
              aria-pressed={category === value}
              aria-label={`查看 ${label} 预设`}
              onClick={() => setCategory(value)}
            >
              {label}
            </button>
          ))}
        </div>
        <div class="set-inline wrap">
          {CLOUD_PRESETS.filter((p) => p.category === category).map((p) => (
            <button
              key={p.id}
              type="button"
              class={`btn btn-sm btn-secondary cloud-chip${edit.presetId === p.id ? " active" : ""}`}
              aria-label={`一键套用 ${p.name} 预设`}
              onClick={() => applyPreset(p)}
            >
              {p.name}
              <small>{p.provider === "webdav" ? "WebDAV" : "S3"}</small>
            </button>
          ))}
        </div>
        {preset ? (
          <p class="cloud-hint">
            <Icon name="info" size={13} />
            <strong>{` ${preset.name} 配置说明：`}</strong>
            {preset.hint}
          </p>
        ) : null}
      </div>
      <Row label="远程连接协议" hint="WebDAV（各类 NAS / 坚果云 / Alist / Nextcloud）自动建目录；S3 兼容协议支持全系云厂商对象存储与 MinIO">
        <Choice
          group="选择云盘或 NAS 连接协议"
          options={PROTOCOLS.map((o) => ({ ...o, aria: `选择连接协议：${o.label}` }))}
          current={provider}
          onPick={(v) => set({ provider: v })}
        />
      </Row>
      {provider !== "none" ? (
        <div class="set-box cloud-fields">
          {field("endpoint", ENDPOINT_LABELS[provider] ?? "", fieldPreset?.placeholder ?? ENDPOINT_EXAMPLES[provider] ?? "", "云盘或 NAS 服务端点地址")}
          {provider === "s3_compatible" ? field("bucket", "存储桶名称 (Bucket)", "my-corvane-bucket", "对象存储 Bucket 名称") : null}
          {provider === "s3_compatible" ? field("region", "地域 (Region)", "auto / oss-cn-hangzhou / ap-guangzhou", "对象存储 Region 地域") : null}
          {!custom ? field("pathPrefix", "远端存储目录前缀", "Corvane", "远端存储目录前缀") : null}
          {!custom
            ? field(
                "accessKeyOrUser",
                fieldPreset?.accountLabel ?? (provider === "webdav" ? "账号 / 邮箱（选填）" : "AccessKey ID"),
                provider === "webdav" ? "NAS 用户名或云盘账号" : "输入 AccessKey ID",
                "云盘账号或 AccessKey ID",
              )
            : null}
          {!custom ? field("publicBaseUrl", "自定义公开访问域名 / CDN（图床分享选填）", "https://img.example.com", "自定义公开访问或 CDN 域名") : null}
          {custom ? field("customFormField", "图片表单字段名", "file", "自定义图床文件表单字段名") : null}
          {custom ? field("customResponsePath", "返回链接 JSON 路径", "data.url", "自定义图床返回链接的 JSON 路径") : null}
          {custom ? field("customHeaderName", "认证请求头名称（选填）", "Authorization 或 X-API-Key", "自定义图床认证请求头名称") : null}
          <SecretField
            label={fieldPreset?.secretLabel ?? SECRET_LABELS[provider] ?? ""}
            value={secret}
            placeholder={edit.hasSecret ? "已安全保存密钥（留空保持不变）" : "仅加密存于本机系统钥匙串，绝不写入配置文件"}
            aria="输入云盘或 NAS 访问密码或密钥"
            onInput={setSecret}
            clear={edit.hasSecret ? { aria: "清除已保存的云盘或 NAS 密钥", disabled: saving, onClick: () => void save(true) } : undefined}
          />
          {warnClear ? (
            <p class="cloud-warning" role="alert">
              <Icon name="alert-triangle" size={13} />
              当前地址使用 http:// 且不是本机，密码 / 密钥会以明文在网络中传输，可能被同一网络中的他人截获；建议改用 https:// 地址。
            </p>
          ) : null}
        </div>
      ) : null}
      <Row label="单文件上传后自动复制的链接格式" hint="手动或自动上传成功后写入系统剪贴板，便于文档与 Markdown 粘贴">
        <Choice
          group="选择上传后复制的链接格式"
          options={LINK_FORMATS.map((o) => ({ ...o, aria: `选择上传链接格式：${o.label}` }))}
          current={edit.linkFormat}
          onPick={(v) => set({ linkFormat: v })}
        />
      </Row>
      <div class="set-toggles">
        {toggles
          .filter(([, , , shown]) => shown)
          .map(([key, text, aria]) => (
            <Toggle
              key={key}
              checked={key === "syncImages" ? edit.syncImages !== false : edit[key] === true}
              text={text}
              aria={aria}
              onChange={(v) => set({ [key]: v } as Partial<ImageUploadConfig>)}
            />
          ))}
      </div>
      <div class="set-inline wrap set-card-footer">
        <button type="button" class="btn btn-primary" aria-label="保存云盘账号与 NAS 配置及密钥" disabled={saving || testing} onClick={() => void save(false)}>
          <BusyLabel busy={saving} text="保存云盘 / NAS 配置" busyText="正在保存…" icon="save" />
        </button>
        <button type="button" class="btn btn-secondary" aria-label="测试云盘或 NAS 连接是否通畅" disabled={testing || saving || blank} onClick={saveThen(props.onTestUploadConfig)}>
          <BusyLabel busy={testing} text="测试连接" busyText="测试连接中…" icon="refresh" />
        </button>
        <button
          type="button"
          class="btn btn-secondary"
          aria-label="立即将本地图片、视频与剪贴板增量同步到云盘或 NAS"
          disabled={!!props.syncingCloudNas || saving || blank}
          onClick={saveThen(() => props.onSyncCloudNas?.("all"))}
        >
          <BusyLabel busy={!!props.syncingCloudNas} text="立即增量同步" busyText="正在增量同步…" icon="cloud" />
        </button>
        {!custom ? (
          <button
            type="button"
            class="btn btn-secondary"
            aria-label="从云盘或 NAS 拉取并合并剪贴板历史记录"
            disabled={!!props.pullingCloudClipboard || saving || blank}
            onClick={saveThen(props.onPullCloudClipboard)}
          >
            <BusyLabel busy={!!props.pullingCloudClipboard} text="拉取云端剪贴板" busyText="拉取合并中…" icon="download" />
          </button>
        ) : null}
      </div>
    </Card>
  );
}

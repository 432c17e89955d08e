// Feedback tickets with the maker's replies, and the self-service account deletion. The dialog
// keeps its state only while open; the unread count lives in the main window.
import { useEffect, useRef, useState } from "preact/hooks";
import type { AccountProfile } from "../../client/commands/mainui";
import {
  deleteAccountDirect,
  type FeedbackTicket,
  listFeedbackTickets,
  markAllFeedbackRead,
  submitFeedback,
} from "../../client/commands/mainui";
import { Icon } from "../../theme/icon";
import "./dialogs.css";

export const FEEDBACK_CATEGORIES: ReadonlyArray<readonly [string, string]> = [
  ["功能建议", "feature"],
  ["故障 / Bug", "bug"],
  ["交互体验", "ux"],
  ["其他", "other"],
];

const STATUS_LABELS: Readonly<Record<string, string>> = {
  open: "待受理",
  in_progress: "处理中",
  replied: "官方已回复",
  resolved: "已解决",
  closed: "已关闭",
};

export const ticketStatusLabel = (status: string | undefined): string => STATUS_LABELS[status ?? ""] ?? status ?? "";

const PAGE_VERSION = "1.10.3";

export interface FeedbackDialogProps {
  profile: AccountProfile;
  platformName: string;
  notice(text: string): void;
  onClose(): void;
  onOpenSignIn(): void;
  onUnreadCount(count: number): void;
  onAccountDeleted(): void;
}

type Tab = "submit" | "mine" | "account";

function messageOf(error: unknown): string {
  if (typeof error === "string") return error;
  return error instanceof Error ? error.message : String(error);
}

export function FeedbackDialog(props: FeedbackDialogProps) {
  const { profile, notice, onClose } = props;
  const [tab, setTab] = useState<Tab>("submit");
  const [category, setCategory] = useState("feature");
  const [rating, setRating] = useState(5);
  const [title, setTitle] = useState("");
  const [content, setContent] = useState("");
  const [contact, setContact] = useState("");
  const [includeDiagnostics, setIncludeDiagnostics] = useState(true);
  const [submitting, setSubmitting] = useState(false);
  const [tickets, setTickets] = useState<FeedbackTicket[]>([]);
  const [unread, setUnread] = useState(0);
  const [loading, setLoading] = useState(false);
  const [password, setPassword] = useState("");
  const [deleting, setDeleting] = useState(false);
  // What was typed, readable by a submission before the next render.
  const typed = useRef({ title: "", content: "", contact: "", password: "" });
  typed.current = { title, content, contact, password };
  const edit = (key: "title" | "content" | "contact" | "password", set: (v: string) => void) => (e: Event) => {
    const value = (e.currentTarget as HTMLInputElement).value;
    typed.current = { ...typed.current, [key]: value };
    set(value);
  };
  const busy = useRef(false);
  busy.current = submitting || deleting;

  const report = (count: number) => {
    setUnread(count);
    props.onUnreadCount(count);
  };

  const loadList = async () => {
    if (!profile.loggedIn) {
      setTickets([]);
      report(0);
      return;
    }
    setLoading(true);
    try {
      const data = await listFeedbackTickets();
      setTickets(data?.items ?? []);
      report(data?.unread_count ?? 0);
    } catch {
      // The list stays as it was.
    } finally {
      setLoading(false);
    }
  };

  useEffect(() => {
    if (profile.email && contact === "") setContact(profile.email);
    void loadList();
  }, [profile.loggedIn, profile.sub, profile.email]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || busy.current) return;
      e.stopPropagation();
      onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  const submit = async (e: Event) => {
    e.preventDefault();
    const { title, content, contact } = typed.current;
    if (content.trim().length < 4) {
      notice("反馈内容请至少填写 4 个字");
      return;
    }
    setSubmitting(true);
    try {
      const result = await submitFeedback({
        category,
        rating,
        title: title.trim(),
        content: content.trim(),
        contact: contact.trim(),
        includeDiagnostics,
        ...(includeDiagnostics
          ? { diagnosticsSummary: { app: "Corvane Desktop", version: PAGE_VERSION, platform: props.platformName } }
          : {}),
      });
      const ticket = result?.data?.ticket_no;
      notice(ticket ? `反馈已提交（工单号 ${ticket}）` : "反馈已提交，感谢您的宝贵建议");
      setTitle("");
      setContent("");
      typed.current = { ...typed.current, title: "", content: "" };
      setTab("mine");
      void loadList();
    } catch (error) {
      notice(`提交失败：${messageOf(error)}`);
    } finally {
      setSubmitting(false);
    }
  };

  const markAll = async () => {
    try {
      await markAllFeedbackRead();
      setTickets((list) => list.map((t) => ({ ...t, user_read: true })));
      report(0);
      notice("已将全部官方回复标记为已读");
    } catch (error) {
      notice(messageOf(error));
    }
  };

  const deleteAccount = async () => {
    const { password } = typed.current;
    if (password === "") {
      notice("请输入当前账号密码以确认注销");
      return;
    }
    setDeleting(true);
    try {
      const text = await deleteAccountDirect(password);
      setPassword("");
      typed.current = { ...typed.current, password: "" };
      notice(text || "账号已永久注销");
      props.onAccountDeleted();
      onClose();
    } catch (error) {
      notice(messageOf(error));
    } finally {
      setDeleting(false);
    }
  };

  const tabButton = (id: Tab, label: string) => (
    <button
      type="button"
      class={`btn btn-sm ${tab === id ? "btn-primary" : "btn-secondary"}`}
      onClick={() => {
        setTab(id);
        if (id === "mine") void loadList();
      }}
    >
      {label}
    </button>
  );

  return (
    <div class="studio-modal-scrim dlg-feedback-scrim" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div class="card dlg-feedback" role="dialog" aria-modal="true" aria-labelledby="feedback-title" tabIndex={-1}>
        <div class="dlg-signin-head">
          <span class="dlg-signin-logo">
            <Icon name="inbox" size={18} />
          </span>
          <div class="dlg-signin-heading">
            <div class="dlg-title" id="feedback-title">
              意见反馈与官方回复
            </div>
          </div>
          <button type="button" class="btn-icon" aria-label="关闭意见反馈" onClick={onClose}>
            <Icon name="x" size={16} />
          </button>
        </div>
        {!profile.loggedIn ? (
          <div class="dlg-feedback-body">
            <p class="dlg-feedback-text">
              请先登录 <strong>QERB 账号</strong>
              后再提交意见建议或查看官方工单回复。您的本地截图、贴图与剪贴板历史始终保存在本机，绝不随反馈自动上传。
            </p>
            <button
              type="button"
              class="btn btn-primary"
              onClick={() => {
                onClose();
                props.onOpenSignIn();
              }}
            >
              立即登录 QERB 账号
            </button>
          </div>
        ) : (
          <div class="dlg-feedback-body">
            <div class="dlg-feedback-strip">当前账号：{profile.name || profile.sub}</div>
            <div class="dlg-feedback-tabs">
              {tabButton("submit", "提交反馈")}
              {tabButton("mine", unread > 0 ? `我的反馈 (${unread})` : "我的反馈")}
              {tabButton("account", "账号注销")}
            </div>
            {tab === "submit" && (
              <form class="dlg-signin-form" onSubmit={submit} noValidate>
                <select class="set-input" aria-label="反馈类型" value={category} onChange={(e) => setCategory((e.currentTarget as HTMLSelectElement).value)}>
                  {FEEDBACK_CATEGORIES.map(([label, value]) => (
                    <option key={value} value={value}>
                      {label}
                    </option>
                  ))}
                </select>
                <div class="dlg-feedback-stars">
                  {[1, 2, 3, 4, 5].map((n) => (
                    <button
                      key={n}
                      type="button"
                      class={`dlg-star${n <= rating ? " lit" : ""}`}
                      aria-label={`评分 ${n} 星`}
                      onClick={() => setRating(n)}
                    >
                      ★
                    </button>
                  ))}
                </div>
                <input class="set-input" maxLength={120} placeholder="简短标题（选填，例如：滚动截图拼接优化建议）" value={title} onInput={edit("title", setTitle)} />
                <textarea
                  class="set-input"
                  rows={4}
                  maxLength={2000}
                  required
                  placeholder="请详细描述您遇到的问题、复现步骤或功能建议（至少 4 个字）…"
                  value={content}
                  onInput={edit("content", setContent)}
                />
                <input class="set-input" maxLength={120} placeholder="联系方式（邮箱或微信号，选填）" value={contact} onInput={edit("contact", setContact)} />
                <label class="dlg-feedback-check">
                  <input type="checkbox" checked={includeDiagnostics} onChange={(e) => setIncludeDiagnostics((e.currentTarget as HTMLInputElement).checked)} />
                  附带脱敏运行摘要（版本号与系统环境，不含任何截图或隐私内容）
                </label>
                <button type="submit" class="btn btn-primary" disabled={submitting}>
                  {submitting ? "提交中…" : "提交意见反馈"}
                </button>
              </form>
            )}
            {tab === "mine" && (
              <div class="dlg-feedback-mine">
                <div class="dlg-feedback-bar">
                  <span>共 {tickets.length} 条记录</span>
                  {unread > 0 && (
                    <button type="button" class="btn btn-secondary btn-sm" onClick={() => void markAll()}>
                      全部已读
                    </button>
                  )}
                  <button type="button" class="btn btn-secondary btn-sm" disabled={loading} onClick={() => void loadList()}>
                    {loading ? "刷新中…" : "刷新"}
                  </button>
                </div>
                {tickets.length === 0 ? (
                  <p class="dlg-feedback-text">暂无历史反馈记录，欢迎向我们提交产品建议。</p>
                ) : (
                  tickets.map((t) => (
                    <div key={t.id} class="dlg-ticket">
                      <div class="dlg-ticket-line">
                        <span>
                          {t.ticket_no} · {t.created_at}
                        </span>
                        <span class="dlg-ticket-badge">{ticketStatusLabel(t.status)}</span>
                      </div>
                      {t.title && <div class="dlg-ticket-title">{t.title}</div>}
                      <div class="dlg-ticket-content">{t.content}</div>
                      {t.admin_reply && (
                        <div class="dlg-ticket-reply">
                          <div class="dlg-ticket-reply-head">
                            {t.user_read === false ? "官方回复 · NEW" : "官方回复"}
                            <span class="dlg-ticket-time">{t.replied_at}</span>
                          </div>
                          <div>{t.admin_reply}</div>
                        </div>
                      )}
                    </div>
                  ))
                )}
              </div>
            )}
            {tab === "account" && (
              <div class="dlg-feedback-danger">
                <div class="dlg-title">永久注销 QERB 账号（自助注销通道）</div>
                <p class="dlg-feedback-text">
                  提交后将立即注销您的 QERB 账号、失效全部设备登录会话并匿名化云端标识（不可撤销）。本地截图历史与软件配置仍保留在您的设备中。
                </p>
                <input type="password" class="set-input" placeholder="请输入当前账号密码以确认注销" value={password} onInput={edit("password", setPassword)} />
                <button type="button" class="btn btn-danger" disabled={deleting} onClick={() => void deleteAccount()}>
                  {deleting ? "注销中…" : "确认永久注销"}
                </button>
              </div>
            )}
          </div>
        )}
      </div>
    </div>
  );
}

// Signs in to the maker's account, or creates one, without leaving the program. The dialog checks
// the form and shows the host's failure text; it holds no account state of its own.
import { useEffect, useRef, useState } from "preact/hooks";
import { Icon } from "../../theme/icon";
import "./dialogs.css";

export interface AccountSignInDialogProps {
  open: boolean;
  onClose(): void;
  onLoginSubmit(account: string, password: string): Promise<void>;
  onRegisterSubmit?(username: string, password: string, email: string | null, phone: string | null): Promise<void>;
}

export function signInFailureText(error: unknown): string {
  const raw = error instanceof Error ? error.message : error == null ? "" : String(error);
  const text = raw.replace(/^\s*error:\s*/i, "").trim();
  return text === "" ? "操作失败，请稍后重试" : text;
}

type Mode = "login" | "register";

const EMPTY_FIELDS = { account: "", password: "", username: "", newPassword: "", again: "", email: "", phone: "" };
type Fields = typeof EMPTY_FIELDS;

// The texts live in a ref as well, so a submission reads what was typed even before a re-render.
function useFields() {
  const [fields, setState] = useState<Fields>(EMPTY_FIELDS);
  const latest = useRef<Fields>(fields);
  const setFields = (change: Partial<Fields>) => {
    latest.current = { ...latest.current, ...change };
    setState(latest.current);
  };
  const bind = (key: keyof Fields) => ({
    value: fields[key],
    onInput: (e: Event) => setFields({ [key]: (e.currentTarget as HTMLInputElement).value }),
  });
  return { latest, setFields, bind };
}

export function AccountSignInDialog({ open, onClose, onLoginSubmit, onRegisterSubmit }: AccountSignInDialogProps) {
  const [mode, setMode] = useState<Mode>("login");
  const [showPassword, setShowPassword] = useState(false);
  const [busy, setBusy] = useState(false);
  const [formError, setFormError] = useState("");
  const { latest, setFields, bind } = useFields();
  const firstField = useRef<HTMLInputElement | null>(null);
  const busyRef = useRef(false);
  busyRef.current = busy;

  useEffect(() => {
    if (!open) return;
    setFormError("");
    setShowPassword(false);
    const frame = requestAnimationFrame(() => firstField.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || busyRef.current) return;
      e.stopPropagation();
      onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open, onClose]);

  if (!open) return null;
  const registering = mode === "register" && !!onRegisterSubmit;

  const switchMode = (next: Mode) => {
    if (busy || next === mode) return;
    setMode(next);
    setFormError("");
    requestAnimationFrame(() => firstField.current?.focus());
  };

  const run = async (work: () => Promise<void>, clear: Partial<Fields>) => {
    setBusy(true);
    busyRef.current = true;
    try {
      await work();
      setFields(clear);
      onClose();
    } catch (error) {
      setFormError(signInFailureText(error));
    } finally {
      setBusy(false);
      busyRef.current = false;
    }
  };

  const submit = (e: Event) => {
    e.preventDefault();
    if (busyRef.current) return;
    setFormError("");
    const fields = latest.current;
    if (!registering) {
      const account = fields.account.trim();
      if (account === "") return setFormError("请输入用户名、邮箱或手机号");
      if (fields.password === "") return setFormError("请输入登录密码");
      void run(() => onLoginSubmit(account, fields.password), { password: "" });
      return;
    }
    const username = fields.username.trim();
    if ([...username].length < 2) return setFormError("用户名至少需要 2 个字符");
    if (fields.newPassword.length < 6) return setFormError("登录密码长度至少为 6 位");
    if (fields.newPassword !== fields.again) return setFormError("两次输入的密码不一致，请重新核对");
    const email = fields.email.trim();
    const phone = fields.phone.trim();
    void run(() => onRegisterSubmit!(username, fields.newPassword, email || null, phone || null), { newPassword: "", again: "" });
  };

  const pwType = showPassword ? "text" : "password";
  const title = registering ? "注册 QERB 统一账号" : "应用内直连登录 QERB 账号";
  return (
    <div class="studio-modal-scrim dlg-signin-scrim" onClick={(e) => e.target === e.currentTarget && !busy && onClose()}>
      <div class="card dlg-signin" role="dialog" aria-modal="true" aria-labelledby="signin-title" tabIndex={-1}>
        <div class="dlg-signin-head">
          <span class="dlg-signin-logo">
            <Icon name="shield-check" size={18} />
          </span>
          <div class="dlg-signin-heading">
            <div class="dlg-title" id="signin-title">
              {title}
            </div>
            <div class="dlg-subtitle">使用珂梵统一账号服务登录，一个账号即可在多台设备间同步</div>
          </div>
          <button type="button" class="btn-icon" aria-label="关闭登录弹窗" disabled={busy} onClick={onClose}>
            <Icon name="x" size={16} />
          </button>
        </div>
        {onRegisterSubmit && (
          <div class="legal-tabs" role="tablist" aria-label="登录或注册切换">
            {(
              [
                ["login", "账号登录"],
                ["register", "注册新账号"],
              ] as const
            ).map(([m, label]) => (
              <button
                key={m}
                type="button"
                role="tab"
                class={`legal-tab${mode === m ? " active" : ""}`}
                aria-selected={mode === m}
                disabled={busy}
                onClick={() => switchMode(m)}
              >
                {label}
              </button>
            ))}
          </div>
        )}
        <form class="dlg-signin-form" onSubmit={submit} noValidate>
          {!registering ? (
            <>
              <label class="dlg-field">
                <span>账号</span>
                <input ref={firstField} type="text" class="set-input" placeholder="用户名 / 邮箱 / 手机号" autoComplete="username" required disabled={busy} {...bind("account")} />
              </label>
              <label class="dlg-field">
                <span class="dlg-field-label">
                  密码
                  <button type="button" class="dlg-link small" tabIndex={-1} onClick={() => setShowPassword(!showPassword)}>
                    {showPassword ? "隐藏密码" : "显示密码"}
                  </button>
                </span>
                <input type={pwType} class="set-input" placeholder="请输入 QERB 登录密码" autoComplete="current-password" required disabled={busy} {...bind("password")} />
              </label>
            </>
          ) : (
            <>
              <label class="dlg-field">
                <span>用户名</span>
                <input ref={firstField} type="text" class="set-input" placeholder="2–32 位字母、数字或中文" required disabled={busy} {...bind("username")} />
              </label>
              <div class="dlg-field-row">
                <label class="dlg-field">
                  <span class="dlg-field-label">
                    登录密码
                    <button type="button" class="dlg-link small" tabIndex={-1} onClick={() => setShowPassword(!showPassword)}>
                      {showPassword ? "隐藏密码" : "显示密码"}
                    </button>
                  </span>
                  <input type={pwType} class="set-input" placeholder="至少 6 位" autoComplete="new-password" disabled={busy} {...bind("newPassword")} />
                </label>
                <label class="dlg-field">
                  <span>确认密码</span>
                  <input type={pwType} class="set-input" placeholder="再次输入密码" autoComplete="new-password" disabled={busy} {...bind("again")} />
                </label>
              </div>
              <div class="dlg-field-row">
                <label class="dlg-field">
                  <span>邮箱（选填）</span>
                  <input type="email" class="set-input" placeholder="name@example.com" disabled={busy} {...bind("email")} />
                </label>
                <label class="dlg-field">
                  <span>手机号（选填）</span>
                  <input type="tel" class="set-input" placeholder="方便后续登录" disabled={busy} {...bind("phone")} />
                </label>
              </div>
            </>
          )}
          {formError !== "" && (
            <div class="dlg-error" role="alert">
              {formError}
            </div>
          )}
          <div class="dlg-foot">
            <button type="button" class="btn btn-secondary" disabled={busy} onClick={onClose}>
              取消
            </button>
            <button type="submit" class="btn btn-primary" disabled={busy}>
              <Icon name={busy ? "loader" : "log-in"} size={14} />
              {busy ? (registering ? "正在创建并登录…" : "正在安全登录…") : registering ? "注册并登录" : "立即登录"}
            </button>
          </div>
        </form>
        <p class="dlg-footnote">与账号服务之间的连接全程加密；登录凭据仅保存在系统凭据管理器中，绝不写入明文文件。</p>
      </div>
    </div>
  );
}

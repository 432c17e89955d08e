// The reader of the built-in privacy policy and user agreement.
import { useEffect, useRef, useState } from "preact/hooks";
import { copyText } from "../../client";
import { Icon } from "../../theme/icon";
import { legalDocument, OPERATOR_FILING_NUMBER, OPERATOR_NAME, SUPPORT_MAILBOX, type LegalDocId, type LegalSection } from "./legal-documents";
import "./dialogs.css";

export const COPY_STATUS_MS = 2_400;

async function copyMailbox(): Promise<boolean> {
  try {
    await copyText(SUPPORT_MAILBOX);
    return true;
  } catch {
    try {
      if (!navigator.clipboard?.writeText) return false;
      await navigator.clipboard.writeText(SUPPORT_MAILBOX);
      return true;
    } catch {
      return false;
    }
  }
}

function Section({ section, onShow }: { section: LegalSection; onShow(id: LegalDocId): void }) {
  return (
    <div class="legal-section" data-section-id={section.id}>
      <div class="legal-section-title">{section.title}</div>
      {section.paragraphs?.map((p) => <p key={p}>{p}</p>)}
      {section.bullets && (
        <ul>
          {section.bullets.map((b) => (
            <li key={b.lead}>
              <strong>{b.lead}</strong>
              {b.text}
            </li>
          ))}
        </ul>
      )}
      {section.table && (
        <div class="legal-table-frame">
          <table>
            <thead>
              <tr>{section.table.headers.map((h) => <th key={h}>{h}</th>)}</tr>
            </thead>
            <tbody>
              {section.table.rows.map((row, i) => (
                <tr key={i}>{row.map((cell, j) => <td key={j}>{cell}</td>)}</tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      {section.crossRef && (
        <button type="button" class="btn btn-sm btn-soft" aria-label={section.crossRef.label} onClick={() => onShow(section.crossRef!.targetTab)}>
          {section.crossRef.label}
        </button>
      )}
    </div>
  );
}

export function LegalDocumentReader({ initialTab, onClose }: { initialTab: string; onClose(): void }) {
  const [docId, setDocId] = useState<LegalDocId>(initialTab === "terms" ? "terms" : "privacy");
  const [copyStatus, setCopyStatus] = useState("");
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const body = useRef<HTMLDivElement | null>(null);
  useEffect(() => setDocId(initialTab === "terms" ? "terms" : "privacy"), [initialTab]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      if (timer.current) clearTimeout(timer.current);
    };
  }, [onClose]);
  const doc = legalDocument(docId);
  const show = (id: LegalDocId) => {
    setDocId(id);
    body.current?.scrollTo?.({ top: 0 });
  };
  const jump = (id: string) => {
    const frame = body.current;
    const target = frame?.querySelector<HTMLElement>(`[data-section-id="${id}"]`);
    if (!frame || !target) return;
    const top = target.getBoundingClientRect().top - frame.getBoundingClientRect().top + frame.scrollTop - 10;
    frame.scrollTo?.({ top, behavior: "smooth" });
  };
  const copy = async () => {
    const ok = await copyMailbox();
    setCopyStatus(`${ok ? "已复制 " : "请手动复制 "}${SUPPORT_MAILBOX}`);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopyStatus(""), COPY_STATUS_MS);
  };
  return (
    <div class="studio-modal-scrim dlg-legal-scrim" tabIndex={-1} onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div class="studio-modal-card dlg-legal" role="dialog" aria-modal="true" aria-label={doc.title}>
        <div class="legal-head">
          <div class="dlg-row-between">
            <div>
              <div class="legal-title">{doc.title}</div>
              <div class="legal-meta mono">
                {doc.version} · 生效日期：{doc.effectiveDate} · 离线内置全文
              </div>
            </div>
            <button type="button" class="btn-icon" aria-label="关闭内置法律条款阅读器" onClick={onClose}>
              <Icon name="x" size={15} />
            </button>
          </div>
          <div class="legal-tabs" role="tablist" aria-label="切换隐私政策与用户服务协议">
            {(
              [
                ["privacy", "隐私政策与双清单", "shield-check", "查看珂梵 Corvane 隐私政策与双清单"],
                ["terms", "用户服务协议", "file-text", "查看珂梵 Corvane 用户服务协议"],
              ] as const
            ).map(([id, label, icon, aria]) => (
              <button
                key={id}
                type="button"
                role="tab"
                class={`legal-tab${docId === id ? " active" : ""}`}
                aria-selected={docId === id}
                aria-label={aria}
                onClick={() => show(id)}
              >
                <Icon name={icon} size={13} />
                {label}
              </button>
            ))}
          </div>
          <div class="legal-pills" aria-label="章节快速跳转">
            {doc.sections.map((s) => (
              <button key={s.id} type="button" class="legal-pill" aria-label={`跳转到章节：${s.title}`} onClick={() => jump(s.id)}>
                {s.shortLabel}
              </button>
            ))}
          </div>
        </div>
        <div class="legal-body selectable" ref={body}>
          <div class="legal-summary">
            <strong>{doc.summaryTitle}：</strong>
            {doc.summaryText}
          </div>
          {doc.sections.map((s) => (
            <Section key={s.id} section={s} onShow={show} />
          ))}
        </div>
        <div class="legal-foot">
          <div class="legal-foot-info selectable">
            <span>
              {OPERATOR_NAME} · 珂梵 Corvane · {OPERATOR_FILING_NUMBER} · 联系邮箱：
            </span>
            <strong class="mono">{SUPPORT_MAILBOX}</strong>
            {copyStatus !== "" && <span class="legal-copy-status">{copyStatus}</span>}
          </div>
          <div class="dlg-foot-buttons">
            <button type="button" class="btn btn-secondary btn-sm" aria-label="复制官方客服与隐私保护邮箱" onClick={() => void copy()}>
              <Icon name="copy" size={13} />
              复制邮箱
            </button>
            <button type="button" class="btn btn-primary btn-sm" aria-label="完成阅读并关闭协议窗口" onClick={onClose}>
              我知道了
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}

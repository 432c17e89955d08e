// The caption import box: pasted SRT or WebVTT text, parsed by the native side.
import { useEffect, useRef } from "preact/hooks";

export interface SrtDialogProps {
  text: string;
  onText: (text: string) => void;
  onCancel: () => void;
  onImport: () => void;
}

export function SrtDialog({ text, onText, onCancel, onImport }: SrtDialogProps) {
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => area.current?.focus(), []);
  return (
    <div class="cv-studio-backdrop" onClick={(e) => e.target === e.currentTarget && onCancel()}>
      <div class="cv-studio-dialog" role="dialog" aria-modal="true" aria-labelledby="cv-studio-srt-title">
        <h2 id="cv-studio-srt-title">粘贴 SRT / WebVTT 字幕内容</h2>
        <textarea
          ref={area}
          rows={8}
          class="cv-studio-srt-text"
          placeholder={"1\n00:00:01,000 --> 00:00:03,500\n欢迎使用珂梵演播室"}
          value={text}
          onInput={(e) => onText((e.currentTarget as HTMLTextAreaElement).value)}
        />
        <div class="cv-studio-dialog-buttons">
          <button type="button" onClick={onCancel}>取消</button>
          <button type="button" class="cv-studio-primary" onClick={onImport}>解析并导入</button>
        </div>
      </div>
    </div>
  );
}

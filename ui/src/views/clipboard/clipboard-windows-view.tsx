// The clipboard popup and the teleprompter windows open here; what they show comes with their
// own views. Until then each says which window it is, on the windows' dark background.
import "./clipboard-windows-view.css";

function WindowPlaceholder({ title }: { title: string }) {
  return (
    <div class="clipboard-window-placeholder" data-testid="clipboard-window-placeholder">
      {title}
    </div>
  );
}

export function ClipboardPopupView() {
  return <WindowPlaceholder title="珂梵 Corvane 剪贴板" />;
}

export function TeleprompterView() {
  return <WindowPlaceholder title="珂梵 Corvane 录屏隐形提词器" />;
}

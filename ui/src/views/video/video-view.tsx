// The studio window's page until its editor is built: which video the session holds (name, size,
// length, cover) and a way to close the session. It reads the session again on every
// "video-preview-updated", so a new take or a history card shows here at once.
import { useEffect, useState } from "preact/hooks";
import { errorText, formatByteSize, formatClock, frameUrl, invokeCommand, listenEvent, type Unlisten } from "../../client";
import { notYetOpenText } from "../not-yet-open";
import "./video-view.css";

export interface VideoSession {
  videoPath: string;
  coverFrameId: string;
  mediaId: string;
  width: number;
  height: number;
  durationMs: number;
  fileSizeBytes: number;
}

export function videoFileName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}

export function VideoView() {
  const [session, setSession] = useState<VideoSession | null>(null);
  const [error, setError] = useState("");

  useEffect(() => {
    let alive = true;
    let unlisten: Unlisten | null = null;
    const refresh = () =>
      invokeCommand<VideoSession | null>("get_active_video_export").then(
        (next) => alive && (setSession(next), setError("")),
        (e) => alive && setError(errorText(e)),
      );
    void refresh();
    listenEvent("video-preview-updated", () => void refresh()).then(
      (stop) => (alive ? (unlisten = stop) : stop()),
      () => undefined,
    );
    return () => {
      alive = false;
      unlisten?.();
    };
  }, []);

  const close = () => void invokeCommand("close_video_export_studio").catch((e) => setError(errorText(e)));

  return (
    <div class="cv-video-page" data-view="video">
      <header class="cv-video-header">
        <span class="cv-video-title">演播室视频工作台</span>
        <button type="button" class="cv-video-close" onClick={close}>
          关闭
        </button>
      </header>
      {session ? (
        <section class="cv-video-card" aria-label="当前视频">
          {session.coverFrameId ? (
            <img class="cv-video-cover" src={frameUrl(session.coverFrameId)} alt="视频封面" />
          ) : (
            <div class="cv-video-cover is-empty">无封面</div>
          )}
          <dl class="cv-video-facts">
            <dt>文件</dt>
            <dd title={session.videoPath}>{videoFileName(session.videoPath)}</dd>
            <dt>尺寸</dt>
            <dd>
              {session.width} × {session.height}
            </dd>
            <dt>时长</dt>
            <dd>{formatClock(session.durationMs / 1000)}</dd>
            <dt>大小</dt>
            <dd>{formatByteSize(session.fileSizeBytes)}</dd>
          </dl>
        </section>
      ) : (
        <p class="cv-video-empty">当前没有打开的视频</p>
      )}
      <p class="cv-video-note">{notYetOpenText("演播室编辑页")}</p>
      {error && <p class="cv-video-error">{error}</p>}
    </div>
  );
}

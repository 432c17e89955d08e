// The camera bubble: the camera's picture in a circle, rounded square or wide frame, with a bar of
// controls (shape, size, mirror, corner, keep out of captures, next camera, close) on hover.
import { useEffect, useRef, useState } from "preact/hooks";
import { dragWindowOnPointerDown, listenEvent, type Unlisten } from "../../client";
import {
  closeCameraBubble,
  getCameraBubbleConfig,
  updateCameraBubble,
  type CameraBubbleConfig,
} from "../../client/commands/recorder";
import { Icon } from "../../theme/icon";
import {
  cameraErrorText,
  defaultBubbleConfig,
  FRAME_RADIUS,
  nextCorner,
  nextDevice,
  nextShape,
  nextSize,
  SHAPE_LABELS,
  SIZE_LABELS,
} from "./camera-bubble-state";
import "./camera-bubble-view.css";

export function CameraBubbleView() {
  const [config, setConfig] = useState<CameraBubbleConfig>(defaultBubbleConfig);
  const [error, setError] = useState("");
  const [loading, setLoading] = useState(true);
  const [hover, setHover] = useState(false);
  const [devices, setDevices] = useState<string[]>([]);
  const video = useRef<HTMLVideoElement | null>(null);
  const stream = useRef<MediaStream | null>(null);
  const configRef = useRef(config);
  configRef.current = config;

  const stopCamera = () => {
    for (const track of stream.current?.getTracks() ?? []) track.stop();
    stream.current = null;
    if (video.current) video.current.srcObject = null;
  };

  const openCamera = async (deviceId?: string | null) => {
    stopCamera();
    setError("");
    const media = navigator.mediaDevices;
    if (!media?.getUserMedia) {
      setLoading(false);
      setError("当前环境未检测到可用摄像头接口");
      return;
    }
    setLoading(true);
    try {
      const video_: MediaTrackConstraints = { width: { ideal: 1280 }, height: { ideal: 720 } };
      if (deviceId) video_.deviceId = { exact: deviceId };
      else video_.facingMode = "user";
      const opened = await media.getUserMedia({ video: video_, audio: false });
      stream.current = opened;
      if (video.current) {
        video.current.srcObject = opened;
        await video.current.play().catch(() => undefined);
      }
      const listed = await media.enumerateDevices().catch(() => [] as MediaDeviceInfo[]);
      setDevices(listed.filter((d) => d.kind === "videoinput").map((d) => d.deviceId));
    } catch (e) {
      setError(cameraErrorText(e));
    } finally {
      setLoading(false);
    }
  };

  useEffect(() => {
    let alive = true;
    const unlisten: Unlisten[] = [];
    getCameraBubbleConfig().then(
      (c) => {
        if (!alive) return;
        setConfig(c);
        void openCamera(c.deviceId);
      },
      () => void openCamera(null),
    );
    listenEvent<CameraBubbleConfig>("camera-bubble-updated", (c) => {
      if (!c) return;
      const before = configRef.current;
      setConfig(c);
      if (!c.enabled) return stopCamera();
      if (!before.enabled || before.deviceId !== c.deviceId || !stream.current) void openCamera(c.deviceId);
    }).then((stop) => (alive ? unlisten.push(stop) : stop()), () => undefined);
    const noMenu = (e: Event) => e.preventDefault();
    document.addEventListener("contextmenu", noMenu);
    return () => {
      alive = false;
      stopCamera();
      for (const stop of unlisten) stop();
      document.removeEventListener("contextmenu", noMenu);
    };
  }, []);

  const change = (patch: Partial<CameraBubbleConfig>) => {
    const before = configRef.current;
    const merged = { ...before, ...patch, enabled: true };
    setConfig(merged);
    updateCameraBubble(merged).then((stored) => setConfig(stored), () => undefined);
    if (patch.deviceId !== undefined && patch.deviceId !== before.deviceId) void openCamera(patch.deviceId);
  };
  const close = () => {
    stopCamera();
    void closeCameraBubble().catch(() => undefined);
  };

  const showControls = hover || error !== "";
  return (
    <main
      class={`cv-bubble is-${config.shape}`}
      onPointerEnter={() => setHover(true)}
      onPointerLeave={() => setHover(false)}
      onPointerDown={(e) => dragWindowOnPointerDown(e)}
    >
      <div class="cv-bubble-frame" style={{ borderRadius: FRAME_RADIUS[config.shape] }}>
        <video
          ref={video}
          class="cv-bubble-video"
          muted
          playsInline
          autoPlay
          style={{ transform: config.mirrored ? "scaleX(-1)" : "none" }}
          data-testid="bubble-video"
        />
        {loading && !error ? (
          <div class="cv-bubble-note">
            <Icon name="loader" size={18} />
            <span>正在打开摄像头…</span>
          </div>
        ) : null}
        {error ? (
          <div class="cv-bubble-note is-error" data-testid="bubble-error">
            <Icon name="camera" size={22} />
            <span>{error}</span>
            <button onClick={() => void openCamera(configRef.current.deviceId)}>重试</button>
          </div>
        ) : null}
        {config.excludeFromCapture ? <span class="cv-bubble-stealth">隐形</span> : null}
      </div>
      {showControls ? (
        <div class="cv-bubble-controls">
          <button onClick={() => change({ shape: nextShape(config.shape) })}>{SHAPE_LABELS[config.shape]}</button>
          <button onClick={() => change({ size: nextSize(config.size) })}>{SIZE_LABELS[config.size]}</button>
          <button onClick={() => change({ mirrored: !config.mirrored })}>镜像</button>
          <button onClick={() => change({ corner: nextCorner(config.corner) })}>贴角</button>
          <button title="录制时隐藏" aria-label="录制时隐藏" onClick={() => change({ excludeFromCapture: !config.excludeFromCapture })}>
            <Icon name="eye" size={13} />
          </button>
          {devices.length > 1 ? (
            <button title="切换摄像头" aria-label="切换摄像头" onClick={() => change({ deviceId: nextDevice(devices, config.deviceId) })}>
              <Icon name="refresh" size={13} />
            </button>
          ) : null}
          <button title="关闭" aria-label="关闭" onClick={close}>
            <Icon name="x" size={13} />
          </button>
        </div>
      ) : null}
    </main>
  );
}

// The main window. Its launchpad, tabs and dialogs come with their own work; until then it shows
// the product header and the shortcut table of the current settings.
import { useEffect, useState } from "preact/hooks";
import { defaultAppSettings, formatShortcut, getAppSettings, listenEvent, PAGE_VERSION, type AppSettings } from "../../client";
import { Icon } from "../../theme/icon";

export function MainView() {
  const [settings, setSettings] = useState<AppSettings>(defaultAppSettings);

  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | null = null;
    getAppSettings().then(
      (s) => live && setSettings(s),
      () => {},
    );
    listenEvent<AppSettings>("settings-updated", (s) => {
      if (live && s && typeof s === "object" && Array.isArray(s.hotkeys)) setSettings(s);
    }).then((end) => (live ? (unlisten = end) : end()));
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);

  return (
    <div class="main-view">
      <div class="main-view-page">
        <header class="studio-header">
          <div class="studio-header-main">
            <h1 class="studio-header-title">
              <Icon name="zap" size={20} />
              珂梵 Corvane
            </h1>
            <p class="studio-header-sub">版本 v{PAGE_VERSION}</p>
          </div>
        </header>
        <section class="card main-view-hotkeys">
          <div class="studio-section-head">
            <h2 class="studio-section-title">
              <span class="sec-icon">
                <Icon name="keyboard" size={14} />
              </span>
              快捷键
            </h2>
            <span class="studio-count-pill">{settings.hotkeys.length}</span>
          </div>
          <ul class="main-view-hotkey-list">
            {settings.hotkeys.map((binding) => (
              <li key={binding.action} class={binding.enabled ? "" : "muted"}>
                <span class="main-view-hotkey-label">{binding.label}</span>
                <span class="studio-kbd">{formatShortcut(binding.shortcut)}</span>
              </li>
            ))}
          </ul>
        </section>
      </div>
    </div>
  );
}

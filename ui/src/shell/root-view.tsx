// The root view: shows the page's view and keeps the theme in step with the settings.
import { useEffect } from "preact/hooks";
import { getAppSettings, listenEvent, type Unlisten } from "../client";
import { applyThemeMode } from "./theme";
import { readPageAddress, viewComponent } from "./views";

async function followTheme(isDestroyed: () => boolean, keep: (unlisten: Unlisten) => void): Promise<void> {
  try {
    const settings = await getAppSettings();
    if (isDestroyed()) return;
    applyThemeMode(settings.themeMode);
  } catch {
    if (isDestroyed()) return;
    applyThemeMode("system");
  }
  const unlisten = await listenEvent<unknown>("settings-updated", (payload) => {
    if (isDestroyed()) return;
    if (payload !== null && typeof payload === "object" && !Array.isArray(payload) && "themeMode" in payload) {
      applyThemeMode((payload as { themeMode: unknown }).themeMode);
      return;
    }
    getAppSettings().then(
      (settings) => {
        if (!isDestroyed()) applyThemeMode(settings.themeMode);
      },
      () => {},
    );
  });
  keep(unlisten);
}

export function RootView() {
  const { view, pinId } = readPageAddress();
  const View = viewComponent(view);

  useEffect(() => {
    let destroyed = false;
    let unlisten: Unlisten | null = null;
    followTheme(
      () => destroyed,
      (end) => {
        if (destroyed) end();
        else unlisten = end;
      },
    ).catch(() => {});
    return () => {
      destroyed = true;
      unlisten?.();
    };
  }, []);

  return view === "pin" ? <View pinId={pinId} /> : <View />;
}

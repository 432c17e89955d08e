// The root view: shows the page's view and keeps the theme in step with the settings.
import { useEffect } from "preact/hooks";
import { getAppSettings, listenEvent, type Unlisten } from "../client";
import { applyThemeMode } from "./theme";
import { readPageAddress, viewComponent } from "./views";

// The subscription comes before the first read: a save announced while that read is on its way
// would otherwise be missed, and the read's older record would stay applied. For the same reason a
// read only applies while no newer event or read has come in since it was made.
async function followTheme(isDestroyed: () => boolean, keep: (unlisten: Unlisten) => void): Promise<void> {
  let generation = 0;
  const readAndApply = async (failure: "system" | "keep") => {
    const mine = ++generation;
    try {
      const settings = await getAppSettings();
      if (!isDestroyed() && generation === mine) applyThemeMode(settings.themeMode);
    } catch {
      if (!isDestroyed() && generation === mine && failure === "system") applyThemeMode("system");
    }
  };
  const unlisten = await listenEvent<unknown>("settings-updated", (payload) => {
    if (isDestroyed()) return;
    if (payload !== null && typeof payload === "object" && !Array.isArray(payload) && "themeMode" in payload) {
      generation++;
      applyThemeMode((payload as { themeMode: unknown }).themeMode);
      return;
    }
    void readAndApply("keep");
  });
  keep(unlisten);
  await readAndApply("system");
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

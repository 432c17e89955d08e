// Saving a pin's image from its page: the name from the file-name template, the save dialog unless
// the settings save straight into the images folder, and the beautifier's settings for a
// beautified save. What the native side writes is its own affair.
import { errorText, imageSaveName, invokeCommand } from "../../client";
import { getAppSettings } from "../../client/commands/settings";
import { askSavePath } from "../../client/shell-services";

export type PinSaveAction = "save" | "save_beautify";

// The note the pin shows afterwards, or null when the user cancelled the dialog.
export async function savePinImage(pinId: string, action: PinSaveAction, now = new Date()): Promise<string | null> {
  const beautify = action === "save_beautify";
  try {
    const settings = await getAppSettings();
    const name = imageSaveName(settings.filenameTemplate, beautify ? "beautify" : "pin", settings.exportFormat, beautify, now);
    const chosen = await askSavePath(settings.autoSaveToDownloadDir, name.baseName, name.extension, name.filterName);
    if (chosen === null) return null;
    await invokeCommand<string>("save_pin_image", {
      pinId,
      targetPath: chosen ?? null,
      beautify: beautify ? { ...settings.beautifyConfig, enabled: true } : null,
    });
    return beautify ? "美化图已保存" : "已保存文件";
  } catch (e) {
    return "保存失败：" + errorText(e);
  }
}

// Storage folders and their usage.
import { emptyStorageOverview } from "../defaults";
import type { StorageLocationsConfig, StorageOverview } from "../types";
import { callOr, callOrNothing } from "./local";

export const getStorageOverview = () => callOr<StorageOverview>("get_storage_overview", {}, emptyStorageOverview);

export const updateStorageLocations = (locations: StorageLocationsConfig, migrateExisting: boolean) =>
  callOr<StorageOverview>("update_storage_locations", { locations, migrateExisting }, () => ({
    ...emptyStorageOverview(),
    effectiveImagesDir: locations.imagesDir,
    effectiveVideosDir: locations.videosDir,
    effectiveClipboardDir: locations.clipboardDir,
    imagesUsingCustom: locations.imagesDir.trim() !== "",
    videosUsingCustom: locations.videosDir.trim() !== "",
    clipboardUsingCustom: locations.clipboardDir.trim() !== "",
  }));

export const openStorageDirectory = (target: "images" | "videos" | "clipboard") =>
  callOrNothing("open_storage_directory", { target });

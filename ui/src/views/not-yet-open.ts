// Features that this build does not have yet say so in the user's words instead of doing nothing
// or showing the shell's "Command … not found". When a feature lands, delete its row below (its
// controls are already wired to the real action) — nothing else changes.

// Controls whose action has no native side yet, by the feature's id, with the name shown.
const NOT_YET_OPEN: Readonly<Record<string, string>> = {
};

export function notYetOpenText(feature: string): string {
  return `${feature}尚未开放`;
}

// The text for a feature that is not built, or null once it is.
export function unbuiltFeatureText(id: string): string | null {
  const name = NOT_YET_OPEN[id];
  return name === undefined ? null : notYetOpenText(name);
}

// Shows the feature's "尚未开放" text and answers true when it is not built, so that a control
// reads `onClick={() => notYetOpen("feedback", show) || realAction()}`.
export function notYetOpen(id: string, show: (text: string) => void): boolean {
  const text = unbuiltFeatureText(id);
  if (text !== null) show(text);
  return text !== null;
}

// The shell's answer to a command it does not have.
const MISSING_COMMAND = /^Command \S+ not found$/;

export function isMissingCommand(error: unknown): boolean {
  return typeof error === "string" && MISSING_COMMAND.test(error);
}

// What a failed call of `feature` shows: its "尚未开放" text when the command is not built, else
// the error's own text.
export function featureErrorText(feature: string, error: unknown): string {
  if (isMissingCommand(error)) return notYetOpenText(feature);
  if (typeof error === "string") return error;
  return error instanceof Error ? error.message : String(error);
}

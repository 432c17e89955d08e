// The command client: one module that every view imports.
export * from "./bridge";
export * from "./defaults";
export * from "./format";
export * from "./shell-services";
export * from "./types";
export * from "./commands/settings";
export * from "./commands/storage";
export * from "./commands/shell";

import { answersLocally, invokeCommand, type CommandArgs } from "../bridge";

// Sends the command, or, in the preview build outside the shell, answers with `local()`.
export function callOr<T>(name: string, args: CommandArgs, local: () => T): Promise<T> {
  if (answersLocally()) return Promise.resolve(local());
  return invokeCommand<T>(name, args);
}

// Commands whose preview answer is nothing at all.
export async function callOrNothing(name: string, args: CommandArgs = {}): Promise<void> {
  if (answersLocally()) return;
  await invokeCommand(name, args);
}

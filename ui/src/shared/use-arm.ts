// A destructive button that asks first: the first press arms it (its label turns into the question),
// a second press within `ms` does it, and it disarms itself after that.
import { useEffect, useRef, useState } from "preact/hooks";

export const ARM_MS = 4000;

export function useArm(ms = ARM_MS): [boolean, () => void, () => void] {
  const [armed, setArmed] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const disarm = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    setArmed(false);
  };
  const arm = () => {
    if (timer.current) clearTimeout(timer.current);
    setArmed(true);
    timer.current = setTimeout(() => {
      timer.current = null;
      setArmed(false);
    }, ms);
  };
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return [armed, arm, disarm];
}

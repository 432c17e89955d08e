// Named stroke icons drawn inline in the current text colour.
import type { JSX } from "preact";
import { ICON_SHAPES, type Shape } from "./icon-shapes";

export interface IconProps {
  name: string;
  size?: number;
  strokeWidth?: number;
  class?: string;
}

function primitive(shape: Shape, key: number): JSX.Element {
  switch (shape[0]) {
    case "path":
      return <path key={key} d={shape[1]} />;
    case "circle":
      return <circle key={key} cx={shape[1]} cy={shape[2]} r={shape[3]} />;
    case "dot":
      return <circle key={key} cx={shape[1]} cy={shape[2]} r={shape[3]} fill="currentColor" />;
    case "rect":
      return <rect key={key} x={shape[1]} y={shape[2]} width={shape[3]} height={shape[4]} rx={shape[5]} />;
    case "line":
      return <line key={key} x1={shape[1]} y1={shape[2]} x2={shape[3]} y2={shape[4]} />;
    case "polyline":
      return <polyline key={key} points={shape[1]} />;
    case "polygon":
      return <polygon key={key} points={shape[1]} />;
  }
}

export function Icon({ name, size = 16, strokeWidth = 1.8, class: extra = "" }: IconProps) {
  const classes = `cv-icon ${name === "loader" ? "cv-spin" : ""} ${extra}`.trim().replace(/\s+/g, " ");
  const shapes = Object.prototype.hasOwnProperty.call(ICON_SHAPES, name) ? ICON_SHAPES[name] : [];
  return (
    <svg
      xmlns="http://www.w3.org/2000/svg"
      viewBox="0 0 24 24"
      width={size}
      height={size}
      fill="none"
      stroke="currentColor"
      stroke-width={strokeWidth}
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      class={classes}
    >
      {shapes.map(primitive)}
    </svg>
  );
}

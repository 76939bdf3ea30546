import { useEffect, useRef, type PointerEvent } from "react";

/** How long a click on a slider waits for a second click before the slider moves there:
    longer than the double-click time of most systems. */
export const clickWaitMs = 500;

/** A press that moves further than this many pixels is a drag, not a click. */
const dragDistance = 4;

interface Press {
  x: number;
  y: number;
  isDrag: boolean;
}

/** Pointer handling for a slider whose area puts it back to its default on a double-click
    (or a double tap). A press on the slider would move it to the pressed place at once, and
    the first click of a double-click would then be heard before the reset. So the place of a
    press that does not move is held back until no second click can follow, and dropped when
    one does. A drag moves the slider at once, as keys do.

    Spread `slider` on the slider and `area` on the element that takes the double-click. */
export function useDoubleClickReset(onValueChange: (value: number) => void, onReset: () => void) {
  const handlers = useRef({ onValueChange, onReset });
  handlers.current = { onValueChange, onReset };
  const press = useRef<Press | null>(null);
  const heldValue = useRef<number | null>(null);
  const heldTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const dropHeld = () => {
    clearTimeout(heldTimer.current);
    heldTimer.current = undefined;
    heldValue.current = null;
  };
  const sendHeld = () => {
    const value = heldValue.current;
    dropHeld();
    if (value !== null) handlers.current.onValueChange(value);
  };
  const endPress = () => {
    const ended = press.current;
    press.current = null;
    if (ended !== null && !ended.isDrag && heldValue.current !== null) heldTimer.current = setTimeout(sendHeld, clickWaitMs);
  };

  // A click still held when the page goes never lands.
  useEffect(() => dropHeld, []);

  return {
    slider: {
      onPointerDown: (event: PointerEvent) => {
        // A second press keeps the first one's place held until the double-click tells.
        clearTimeout(heldTimer.current);
        press.current = { x: event.clientX, y: event.clientY, isDrag: false };
      },
      onPointerMove: (event: PointerEvent) => {
        const current = press.current;
        if (current !== null && !current.isDrag)
          current.isDrag = Math.hypot(event.clientX - current.x, event.clientY - current.y) > dragDistance;
      },
      onPointerUp: endPress,
      onPointerCancel: endPress,
      onValueChange: ([value]: number[]) => {
        if (press.current !== null && !press.current.isDrag) {
          heldValue.current = value;
          return;
        }
        dropHeld();
        handlers.current.onValueChange(value);
      },
    },
    area: {
      onDoubleClick: () => {
        dropHeld();
        handlers.current.onReset();
      },
    },
  };
}

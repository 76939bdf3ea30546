import * as TogglePrimitive from "@radix-ui/react-toggle";
import * as React from "react";
import { cn } from "@/lib/utils";

export const Toggle = React.forwardRef<
  React.ElementRef<typeof TogglePrimitive.Root>,
  React.ComponentPropsWithoutRef<typeof TogglePrimitive.Root>
>(({ className, ...props }, ref) => (
  <TogglePrimitive.Root
    ref={ref}
    className={cn(
      "inline-flex h-10 items-center justify-center gap-2 rounded-md border border-input bg-background px-3 text-sm " +
        "font-semibold ring-offset-background transition-colors hover:bg-muted " +
        "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2 " +
        "disabled:pointer-events-none disabled:opacity-50 " +
        "data-[state=on]:border-primary data-[state=on]:bg-primary data-[state=on]:text-primary-foreground",
      className,
    )}
    {...props}
  />
));
Toggle.displayName = "Toggle";

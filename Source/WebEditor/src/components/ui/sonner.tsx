import { useTheme } from "next-themes";
import { Toaster as Sonner } from "sonner";

type ToasterProps = React.ComponentProps<typeof Sonner>;

/** sonner's toasts in the page's theme (next-themes holds it; the page is light only). */
export function Toaster(props: ToasterProps) {
  const { forcedTheme, theme } = useTheme();
  return (
    <Sonner
      theme={(forcedTheme ?? theme ?? "light") as ToasterProps["theme"]}
      className="toaster group"
      // sonner sets a system font of its own; the page's applies to its toasts too.
      style={{ fontFamily: "Manrope, sans-serif" }}
      toastOptions={{
        classNames: {
          toast: "group toast group-[.toaster]:bg-background group-[.toaster]:text-foreground group-[.toaster]:border-border group-[.toaster]:shadow-lg",
          description: "group-[.toast]:text-muted-foreground",
        },
      }}
      {...props}
    />
  );
}

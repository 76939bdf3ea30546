import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

const editorResources = fileURLToPath(new URL("../../plugin/resources/", import.meta.url));

/** The page's style sheet uses the native editor's font files from plugin/resources (rather
    than a second copy in the repository); their licence goes beside them. */
function fontLicence(): Plugin {
  return {
    name: "zavo-font-licence",
    generateBundle() {
      const fileName = "fonts/Manrope-OFL.txt";
      this.emitFile({ type: "asset", fileName, source: readFileSync(editorResources + "Manrope-OFL.txt") });
    },
  };
}

export default defineConfig({
  plugins: [react(), fontLicence()],
  resolve: {
    alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) },
  },
  // The page's own static files (icons, manifest, header image); Vite copies them into the
  // output, which it empties first.
  publicDir: "static",
  build: {
    outDir: "public",
    emptyOutDir: true,
    sourcemap: true,
    // Fonts stay files of their own, never inlined into the style sheet, under their own names.
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        assetFileNames: (asset) =>
          asset.name?.endsWith(".ttf") ? "fonts/[name][extname]" : "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    include: ["tests/**/*.test.ts"],
    environment: "node",
  },
});

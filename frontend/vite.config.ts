import { resolve } from "node:path";
import { defineConfig } from "vite";

// Every page is its own entry; the build embeds the output folder into the program, so asset
// URLs stay absolute on the app's own origin.
export default defineConfig({
  base: "/",
  // The development server that a development build of the program loads its pages from
  // (CMake option VORDA_DEV_SERVER); on another port the program would find nothing.
  server: { port: 3000, strictPort: true },
  build: {
    outDir: "out",
    emptyOutDir: true,
    // Inline scripts would need a policy hash of their own; keep every script a file.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      input: {
        index: resolve(__dirname, "index.html"),
        splashscreen: resolve(__dirname, "splashscreen.html"),
      },
    },
  },
});

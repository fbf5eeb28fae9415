import { defineConfig } from "vitest/config";

// The API is served by `murdal serve` (or the desktop launcher); during
// development the Vite server forwards /gate to it.
const api = process.env.MURDAL_API ?? "http://127.0.0.1:8001";

export default defineConfig({
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    target: "es2020",
    sourcemap: false,
    reportCompressedSize: true,
  },
  server: { proxy: { "/gate": { target: api, changeOrigin: false } } },
  test: { include: ["tests/unit/**/*.test.ts"], environment: "node" },
});

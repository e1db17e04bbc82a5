import { defineConfig } from "vitest/config";

// Cases that import the panel's code the first time transform most of the
// page, which takes seconds when CI shares the machine with the native suites.
export default defineConfig({
  test: {
    include: ["test/**/*.test.ts"],
    environment: "node",
    setupFiles: ["test/support/dictionary.ts"],
    testTimeout: 30_000,
  },
});

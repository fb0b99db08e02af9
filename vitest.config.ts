import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vitest/config'

// Dates are local calendar dates: every run uses the same zone, with both daylight-saving changes.
process.env.TZ = 'Europe/Brussels'

export default defineConfig({
  resolve: {
    alias: {
      '~': fileURLToPath(new URL('./app', import.meta.url)),
    },
  },
  test: {
    environment: 'node',
    include: ['tests/unit/**/*.test.ts'],
    env: { TZ: 'Europe/Brussels' },
  },
})

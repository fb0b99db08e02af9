// Kelvor's interface: a single-page app generated to static files that the
// desktop shell embeds. Nothing here reaches the network at build time.

import { copyFile, mkdir } from 'node:fs/promises'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'

const routes = ['/', '/agenda', '/ajouter', '/budget', '/echeances', '/historique', '/reglages']

// The in-page text recogniser runs offline: its worker, cores and French model are served from /ocr/.
const require = createRequire(import.meta.url)
const ocrFiles = (): string[] => {
  const worker = join(dirname(require.resolve('tesseract.js/package.json')), 'dist', 'worker.min.js')
  const core = dirname(require.resolve('tesseract.js-core/package.json'))
  const fra = dirname(require.resolve('@tesseract.js-data/fra/package.json'))
  return [
    worker,
    join(core, 'tesseract-core-lstm.wasm.js'),
    join(core, 'tesseract-core-simd-lstm.wasm.js'),
    join(core, 'tesseract-core-relaxedsimd-lstm.wasm.js'),
    join(fra, '4.0.0_best_int', 'fra.traineddata.gz'),
  ]
}

export default defineNuxtConfig({
  compatibilityDate: '2025-07-15',
  ssr: false,
  telemetry: false,
  devtools: { enabled: false },

  app: {
    baseURL: '/',
    pageTransition: { name: 'page', mode: 'out-in' },
    buildAssetsDir: '/_nuxt/',
    head: {
      htmlAttrs: { lang: 'fr-BE' },
      title: 'Kelvor',
      meta: [
        { charset: 'utf-8' },
        { name: 'viewport', content: 'width=device-width, initial-scale=1, viewport-fit=cover' },
        { name: 'color-scheme', content: 'dark' },
        { name: 'theme-color', content: '#0b0a0e' },
      ],
      link: [{ rel: 'icon', type: 'image/svg+xml', href: '/favicon.svg' }],
    },
  },

  // Components are grouped in folders by domain; the folders only sort the files, names stay the
  // file names (components/agenda/ThemePicker.vue is <ThemePicker>).
  components: [{ path: '~/components', pathPrefix: false }],

  css: [
    '@fontsource-variable/inter/index.css',
    '@fontsource/cormorant-garamond/500.css',
    '@fontsource/cormorant-garamond/500-italic.css',
    '@fontsource/cormorant-garamond/600.css',
    '~/assets/css/main.css',
  ],

  runtimeConfig: {
    public: {
      appVersion: '1.3.0',
      appId: process.env.KELVOR_APP_ID || 'be.quorvane.kelvor',
      serviceUrl: process.env.KELVOR_SERVICE_URL || 'https://kelvor.quorvane.be',
    },
  },

  hooks: {
    async 'nitro:build:public-assets'(nitro) {
      const target = join(nitro.options.output.publicDir, 'ocr')
      await mkdir(target, { recursive: true })
      for (const file of ocrFiles()) await copyFile(file, join(target, file.split(/[\\/]/).pop()!))
    },
  },

  nitro: {
    prerender: {
      crawlLinks: false,
      routes,
    },
  },

  // A link fetches its page's script when the pointer or the focus reaches it, not as soon as it shows:
  // the sidebar shows a link to every page, and fetching them all at start would keep every page's
  // script in the window's memory whether it is ever opened or not.
  experimental: {
    defaults: { nuxtLink: { prefetchOn: { visibility: false, interaction: true } } },
  },

  vite: {
    build: { sourcemap: false },
  },
})

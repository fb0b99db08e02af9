// Reading the text of a photographed document: the core's recogniser first, inside the desktop
// window; then the in-page recogniser (tesseract.js with its French model), served from the app's
// own origin and never from the network.

import { ref } from 'vue'
import { call, isDesktop } from '~/utils/bridge'
import { decodeImage, scaledSize } from '~/utils/photo'

export const OCR_CORE_MAX_SIDE = 3000
export const OCR_PAGE_MAX_SIDE = 2200

// Shared by every caller and kept across pages: one progress and one in-page recogniser.
const progress = ref(0)
let recognizer: Promise<import('tesseract.js').Worker> | null = null

function ownUrl(path: string): string {
  return new URL(path, window.location.href).href
}

function getRecognizer(): Promise<import('tesseract.js').Worker> {
  if (!recognizer) {
    recognizer = import('tesseract.js')
      .then(({ createWorker }) =>
        createWorker('fra', 1, {
          workerPath: ownUrl('/ocr/worker.min.js'),
          corePath: ownUrl('/ocr/'),
          langPath: ownUrl('/ocr'),
          gzip: true,
          workerBlobURL: false,
          cacheMethod: 'none',
          logger: (m: { status: string; progress: number }) => {
            if (m.status === 'recognizing text') progress.value = Math.round(m.progress * 100)
          },
        }),
      )
      .catch((e) => {
        // the next reading tries again
        recognizer = null
        throw e
      })
  }
  return recognizer
}

async function drawScaled(file: Blob, maxSide: number): Promise<HTMLCanvasElement> {
  const img = await decodeImage(file, 'Image illisible')
  const size = scaledSize(img.naturalWidth, img.naturalHeight, maxSide)
  if (!size.width || !size.height) throw new Error('Image illisible')
  const canvas = document.createElement('canvas')
  canvas.width = size.width
  canvas.height = size.height
  const ctx = canvas.getContext('2d', { willReadFrequently: true })
  if (!ctx) throw new Error('Image illisible')
  ctx.drawImage(img, 0, 0, size.width, size.height)
  return canvas
}

/** Grey scale with the contrast raised by a quarter, pixel by pixel (canvas filters are not everywhere). */
function greyWithContrast(canvas: HTMLCanvasElement, contrast = 1.25): HTMLCanvasElement {
  const ctx = canvas.getContext('2d', { willReadFrequently: true })!
  const image = ctx.getImageData(0, 0, canvas.width, canvas.height)
  const px = image.data
  for (let i = 0; i < px.length; i += 4) {
    const grey = 0.299 * px[i]! + 0.587 * px[i + 1]! + 0.114 * px[i + 2]!
    const v = Math.max(0, Math.min(255, (grey - 128) * contrast + 128))
    px[i] = px[i + 1] = px[i + 2] = v
  }
  ctx.putImageData(image, 0, 0)
  return canvas
}

async function readWithCore(file: Blob): Promise<string | null> {
  try {
    const canvas = await drawScaled(file, OCR_CORE_MAX_SIDE)
    const data = canvas.toDataURL('image/jpeg', 0.92)
    const text = await call<string>('ocr_image', { data })
    return typeof text === 'string' && text.trim() ? text : null
  } catch {
    return null
  }
}

export function useOcr() {
  /** The text of the picture; rejects when the in-page recogniser fails. */
  async function readText(file: Blob): Promise<string> {
    progress.value = 0
    if (isDesktop) {
      progress.value = 30
      const text = await readWithCore(file)
      if (text !== null) {
        progress.value = 100
        return text
      }
    }
    const [worker, canvas] = await Promise.all([
      getRecognizer(),
      drawScaled(file, OCR_PAGE_MAX_SIDE).then((c) => greyWithContrast(c)),
    ])
    const result = await worker.recognize(canvas)
    progress.value = 100
    return result.data.text ?? ''
  }

  return { readText, progress }
}

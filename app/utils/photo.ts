// Reading files for the core: documents as data URLs, photos scaled down and re-encoded as JPEG.

export const PHOTO_MAX_SIDE = 1800
export const PHOTO_QUALITY = 0.86

/** The size of an image whose longer side is at most `max` pixels (never enlarged). */
export function scaledSize(width: number, height: number, max = PHOTO_MAX_SIDE): { width: number; height: number } {
  const longer = Math.max(width, height)
  if (longer <= max || longer <= 0) return { width, height }
  const k = max / longer
  return { width: Math.max(1, Math.round(width * k)), height: Math.max(1, Math.round(height * k)) }
}

export function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => resolve(String(reader.result ?? ''))
    reader.onerror = () => reject(reader.error ?? new Error('read'))
    reader.readAsDataURL(file)
  })
}

/** Loads a picture file into an image element; rejects with `failure` when it cannot be decoded. */
export function decodeImage(file: Blob, failure = 'decode'): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const url = URL.createObjectURL(file)
    const img = new Image()
    img.onload = () => {
      URL.revokeObjectURL(url)
      resolve(img)
    }
    img.onerror = () => {
      URL.revokeObjectURL(url)
      reject(new Error(failure))
    }
    img.src = url
  })
}

/** The photo as a JPEG data URL, its longer side at most 1,800 pixels; rejects when it cannot be decoded. */
export async function encodePhoto(file: Blob): Promise<string> {
  const img = await decodeImage(file)
  const w = img.naturalWidth
  const h = img.naturalHeight
  if (!w || !h) throw new Error('decode')
  const size = scaledSize(w, h)
  const canvas = document.createElement('canvas')
  canvas.width = size.width
  canvas.height = size.height
  const ctx = canvas.getContext('2d')
  if (!ctx) throw new Error('decode')
  ctx.drawImage(img, 0, 0, size.width, size.height)
  return canvas.toDataURL('image/jpeg', PHOTO_QUALITY)
}
